// Long loops below the evaluator (the sorts) let a request to stop the
// evaluation (the console's halt) be seen: poll() runs the evaluator's check,
// which may leave by an exception. Call it between steps of work that leave
// the data whole, not per element.
#pragma once

namespace zan::poll {

inline void (*hook)() = nullptr;

inline void now() {
    if (hook) hook();
}

}  // namespace zan::poll
