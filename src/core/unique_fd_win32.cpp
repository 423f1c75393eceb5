// Windows: descriptors of the C runtime (_open, _wopen), closed by the C runtime.

#include <io.h>

#include "core/unique_fd.h"

namespace velkor {

void close_descriptor(int fd) { ::_close(fd); }

}  // namespace velkor
