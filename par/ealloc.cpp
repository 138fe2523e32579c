// ealloc: allocation that ends the run, with the system's reason, when there is no memory. The ealloc
// and erealloc variants themselves are thin wrappers in par.hpp.
#include "par/par.hpp"

namespace par_detail {

void malloc_failed() {
    syserr("%s: malloc failed", "ealloc");
}

void realloc_failed() {
    syserr("%s: realloc failed", "ealloc");
}

}  // namespace par_detail
