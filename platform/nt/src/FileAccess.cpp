/*
 * Translates the generic rights and MAXIMUM_ALLOWED of an access mask into file rights; other bits
 * pass through unchanged, and several generic rights give the union of their file rights.
 */
#include "nt/FileAccess.h"
#include "nt/FileAccessMapping.h"

namespace nt {

ACCESS_MASK mapFileAccess(ACCESS_MASK desired) {
  ACCESS_MASK granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if ((desired & GENERIC_READ) != 0) {
    granted |= FILE_GENERIC_READ;
  }
  if ((desired & GENERIC_WRITE) != 0) {
    granted |= FILE_GENERIC_WRITE;
  }
  if ((desired & GENERIC_EXECUTE) != 0) {
    granted |= FILE_GENERIC_EXECUTE;
  }
  if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) {
    granted |= FILE_ALL_ACCESS;
  }
  return granted;
}

}  // namespace nt
