// System object fields read by the scalar datatypes: see locale.h.
#include "datatypes/locale.h"

#include "datatypes/system_object.h"

namespace zan::locale {

Cell* currency_list() {
    Cell* list = system_object::field({"locale", "currencies", "list"});
    return list && is(*list, Type::block) ? list : nullptr;
}

int money_digits() {
    Cell* n = system_object::field({"options", "money-digits"});
    if (!n || !is(*n, Type::integer)) return 2;
    int32_t v = int_of(*n);
    return v < 0 ? 0 : v > 5 ? 5 : int(v);
}

}  // namespace zan::locale
