// The generators' output, written whole or not at all: to a file beside it,
// then renamed over it, so that a failed write never leaves half a file for
// the build to embed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zan::gen {

inline bool write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path + ".tmp", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    return file && std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace zan::gen
