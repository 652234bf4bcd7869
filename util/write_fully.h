#pragma once
// write(2) until every byte is written: short writes are continued and
// interrupted ones tried again. False on any other error (a full disk).
#include <cstddef>

bool WriteFully(int fd, const void* bytes, std::size_t n);
