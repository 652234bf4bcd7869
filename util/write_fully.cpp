/*
 * Loops write(2) until all n bytes are out, retrying EINTR; n of zero returns true without
 * writing.
 */
#include "util/write_fully.h"

#include <unistd.h>

#include <cerrno>

bool WriteFully(int fd, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
