/*
 * Closes a POSIX descriptor through close(), discarding its return value.
 */
#include <unistd.h>

#include "core/unique_fd.h"

namespace velkor {

void close_descriptor(int fd) { ::close(fd); }

}  // namespace velkor
