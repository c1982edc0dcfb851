// HTTP over libcurl.
//
// What goes out is exactly the method, the url, the headers given (or the
// three defaults) and the body: curl's own Accept, automatic Content-Type and
// "Expect: 100-continue" are taken off unless the script sets them. A header
// name or value holding CR, LF or NUL is refused: it would end the line and
// smuggle in headers of the caller's choosing. Up to 10 redirects are
// followed; the headers answered are those of the final response. A request
// ends with the no-connect error, naming its reason, when it runs past its
// time limit or its idle limit (the `timeout` and `idle-timeout` seconds of
// its scheme in system/schemes). A body too large to hold ends it with the
// no-memory error. Proxies come from the environment; certificates are
// checked.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "datatypes/block.h"
#include "datatypes/map.h"
#include "datatypes/mold.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/string_actions.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/url.h"
#include "platform/text.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::platform::http {

namespace {

std::string trim(std::string_view v) {
    size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = v.find_last_not_of(" \t\r\n");
    return std::string(v.substr(b, e - b + 1));
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}

// Text for the wire: a word its spelling, a string its text, anything else
// its formed text.
std::string wire_text(const Cell& v) {
    Type t = type_of(v);
    if (t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word)
        return std::string(symbol::name(word_symbol(v)));
    if (t == Type::string) return text::encode(v);
    return mold::form_text(v);
}

// The url's text with the characters a request line cannot carry escaped.
std::string wire_url(const Cell& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text::encode(url)) {
        auto c = uint8_t(ch);
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

using Clock = std::chrono::steady_clock;

// One transfer's state, shared with curl's callbacks.
struct Response {
    std::string head;  // header lines of the latest response
    std::string body;
    Clock::time_point last_data = Clock::now();
    Clock::duration idle{};
    curl_off_t seen = 0;       // bytes moved so far either way, to tell when data last came
    bool idle_ran_out = false;
    bool too_big = false;      // the answer outgrew what a series can hold, or memory
};

// Appends what came, or answers false when it cannot be held.
bool keep(Response& r, std::string& into, const char* data, size_t n) {
    if (into.size() + n > memory::max_capacity) {
        r.too_big = true;
        return false;
    }
    try {
        into.append(data, n);
    } catch (const std::bad_alloc&) {
        r.too_big = true;
        return false;
    }
    return true;
}

// A count curl did not ask for ends the transfer.
size_t on_body(char* data, size_t size, size_t n, void* r) {
    auto* resp = static_cast<Response*>(r);
    return keep(*resp, resp->body, data, size * n) ? size * n : 0;
}

size_t on_header(char* data, size_t size, size_t n, void* r) {
    auto* resp = static_cast<Response*>(r);
    std::string_view line(data, size * n);
    // Every hop (a redirect, a 100 Continue) starts with its status line.
    if (line.rfind("HTTP/", 0) == 0) resp->head.clear();
    return keep(*resp, resp->head, data, size * n) ? size * n : 0;
}

// Called by curl about once a second and at every chunk: non-zero stops the
// transfer once nothing moved for the idle limit. The bytes moved so far
// tell; the expected totals do not change while data flows.
int on_progress(void* r, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* resp = static_cast<Response*>(r);
    Clock::time_point now = Clock::now();
    if (down + up != resp->seen) {
        resp->seen = down + up;
        resp->last_data = now;
        return 0;
    }
    resp->idle_ran_out = now - resp->last_data >= resp->idle;
    return resp->idle_ran_out;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string method_text(const Cell& method) {
    std::string m(symbol::name(word_symbol(method)));
    for (char& c : m) c = char(std::toupper(uint8_t(c)));
    return m;
}

Cell header_map(const HeaderList& list) {
    Cell block;
    block::make_at(block, int32_t(list.size() * 2) + 2);
    collector::Root keep(block);
    // Repeated names gather their values in a block, in arrival order.
    std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
    for (const auto& header : list) {
        auto it = std::find_if(grouped.begin(), grouped.end(),
                               [&](const auto& g) { return same_name(g.first, header.first); });
        if (it == grouped.end())
            grouped.push_back({header.first, {header.second}});
        else
            it->second.push_back(header.second);
    }
    for (const auto& [name, values] : grouped) {
        Cell key = make_cell(Type::word, 0, symbol::make(std::string_view(name)), uint32_t(-1));
        block::rs_append(block, key);
        if (values.size() == 1) {
            Cell v = text::decode(values[0], false);
            block::rs_append(block, v);
            continue;
        }
        Cell many;
        block::make_at(many, int32_t(values.size()));
        collector::Root keep_many(many);
        for (const std::string& s : values) {
            Cell v = text::decode(s, false);
            block::rs_append(many, v);
        }
        block::rs_append(block, many);
    }
    Cell map;
    return map::make_at(map, &block, 0);
}

// The limits of a request, in seconds.
struct Limits {
    double total = 60;
    double idle = 30;
};

// A limit the scheme object sets (a positive number of seconds, or a time!),
// or the default where it sets none.
double scheme_limit(const Cell& scheme, const char* name, double fallback) {
    if (!is(scheme, Type::object)) return fallback;
    Cell v = object::select_word(scheme, string::word_of(name));
    if (is(v, Type::none)) return fallback;
    double seconds = is(v, Type::integer) ? double(int_of(v))
                     : is(v, Type::float_) || is(v, Type::time) ? float_of(v)
                                                                 : 0;
    if (!(seconds > 0)) errors::fire(errors::id::invalid_arg, &v);
    return seconds;
}

// The limits kept by the url's scheme in system/schemes.
Limits limits_of(const Cell& url) {
    std::string text = text::encode(url);
    std::string name = text.substr(0, text.find(':'));
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    Cell word = string::word_of(name.c_str());
    const Cell* schemes = system_object::field({"schemes"});
    Cell scheme = schemes && is(*schemes, Type::block) ? block::rs_select(*schemes, word) : none_cell();
    collector::Root keep(scheme);
    Limits l;
    l.total = scheme_limit(scheme, "timeout", l.total);
    l.idle = scheme_limit(scheme, "idle-timeout", l.idle);
    return l;
}

// A header name or value that would end its line early.
void check_header_text(const Cell& v, const std::string& text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        errors::fire(errors::id::invalid_arg, &v);
}

std::string seconds_text(double s) {
    char out[32];
    std::snprintf(out, sizeof out, "%g", s);
    return out;
}

// What curl's codes mean to a script; codes not here are told in curl's words.
struct Reason {
    CURLcode code;
    const char* text;
};
constexpr Reason reasons[] = {
    {CURLE_COULDNT_RESOLVE_HOST, "host not found"},
    {CURLE_COULDNT_RESOLVE_PROXY, "proxy not found"},
    {CURLE_PARTIAL_FILE, "connection closed before the whole body came"},
    {CURLE_GOT_NOTHING, "connection closed without an answer"},
    {CURLE_TOO_MANY_REDIRECTS, "too many redirects"},
    {CURLE_WEIRD_SERVER_REPLY, "the answer is not HTTP"},
    // curl's only way for a header line past its bound
    {CURLE_OUT_OF_MEMORY, "a header of the answer is too large"},
};

std::string failure_reason(CURL* c, CURLcode code, const Response& resp, const Limits& limits,
                           const char* detail) {
    if (code == CURLE_OPERATION_TIMEDOUT)
        return "time limit of " + seconds_text(limits.total) + " s for the whole request ran out";
    if (resp.idle_ran_out) return "idle limit of " + seconds_text(limits.idle) + " s ran out: no data came";
    if (code == CURLE_COULDNT_CONNECT) {
        long os_error = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
        if (os_error) {
            std::string text = std::strerror(int(os_error));
            if (!text.empty()) text[0] = char(std::tolower(uint8_t(text[0])));
            return text;
        }
    }
    for (const Reason& r : reasons)
        if (r.code == code) return r.text;
    return *detail ? detail : curl_easy_strerror(code);
}

[[noreturn]] void no_connect(const Cell& url, const std::string& reason) {
    Cell text = text::decode(reason, false);
    errors::fire(errors::id::no_connect, &url, &text);
}

}  // namespace

HeaderList parse_headers(std::string_view text) {
    HeaderList out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("HTTP/", 0) == 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        out.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return out;
}

Cell request(const Cell& method, const Cell& url, const Cell& headers, const Cell& body_in, bool binary,
             bool lines, bool info) {
    // The first call loads the library.
    static bool started = (memory::make_room_outside(), curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK);
    std::unique_ptr<CURL, CurlFree> curl(started ? curl_easy_init() : nullptr);
    if (!curl) no_connect(url, "the HTTP client did not start");
    CURL* c = curl.get();

    std::string verb = method_text(method);
    std::string target = wire_url(url);
    bool has_body = verb != "GET" && verb != "HEAD" && !is(body_in, Type::none);
    std::string body;
    if (has_body) body = is(body_in, Type::binary) ? std::string(text::binary_bytes(body_in)) : wire_text(body_in);

    HeaderList sent;
    if (is(headers, Type::block)) {
        int32_t n = block::rs_length(headers), from = int32_t(series_index(headers));
        for (int32_t i = 0; i + 1 < n; i += 2) {
            std::string texts[2];
            for (int k = 0; k < 2; ++k) {
                Cell v = *block::rs_abs_at(headers, from + i + k);
                texts[k] = wire_text(v);
                check_header_text(v, texts[k]);
            }
            sent.emplace_back(std::move(texts[0]), std::move(texts[1]));
        }
    } else {
        sent = {{"Content-Type", "application/x-www-form-urlencoded"},
                {"Accept-Charset", "UTF-8"},
                {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"}};
    }
    std::unique_ptr<curl_slist, CurlFree> list;
    auto add = [&](const std::string& line) {
        curl_slist* l = curl_slist_append(list.get(), line.c_str());
        if (l) {
            (void)list.release();
            list.reset(l);
        }
    };
    for (const auto& [name, value] : sent) add(value.empty() ? name + ";" : name + ": " + value);
    // curl's own additions go unless the script set them.
    for (const char* own : {"Accept", "Content-Type", "Expect"}) {
        bool given = std::any_of(sent.begin(), sent.end(), [&](const auto& h) { return same_name(h.first, own); });
        if (!given) add(std::string(own) + ":");
    }

    Limits limits = limits_of(url);
    Response resp;
    resp.idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.idle));
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::min(limits.total * 1000, 1e9)));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &resp);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp);
    if (verb == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        if (verb != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else if (verb != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    CURLcode done = curl_easy_perform(c);
    if (done != CURLE_OK) {
        bool too_big = resp.too_big;
        std::string reason = too_big ? std::string() : failure_reason(c, done, resp, limits, detail);
        // What came goes back before the error is built.
        curl.reset();
        list.reset();
        resp = {};
        if (too_big) errors::fire(errors::id::no_memory);
        no_connect(url, reason);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl.reset();
    list.reset();

    Cell result;
    if (resp.body.empty()) {
        if (lines) {
            block::make_at(result, 1);
        } else {
            result = binary ? text::make_binary({}) : text::decode({}, false);
        }
    } else if (binary) {
        result = text::make_binary(resp.body, &url);
    } else if (lines) {
        result = text::lines_to_block(resp.body);
    } else {
        result = text::decode(resp.body, true, &url);
    }
    if (!info) return result;
    collector::Root keep(result);
    Cell map = header_map(parse_headers(resp.head));
    collector::Root keep_map(map);
    Cell block;
    block::make_at(block, 3);
    collector::Root keep_block(block);
    block::rs_append(block, integer_cell(int32_t(status)));
    block::rs_append(block, map);
    block::rs_append(block, result);
    return block;
}

void install() {
    url::Services s = url::services();
    s.http_request = &request;
    url::set_services(s);
}

}  // namespace zan::platform::http
