/*
 * Maps a Result to a constant string that the caller must not free.
 */
#include "vncore/Result.h"

namespace Core {

const char* resultName(Result result) {
  switch (result) {
    case Result::Success:
      return "Success";
    case Result::Failure:
      return "Failure";
    case Result::BadArgument:
      return "BadArgument";
    case Result::WrongState:
      return "WrongState";
    case Result::NoHandle:
      return "NoHandle";
    case Result::Timeout:
      return "Timeout";
    case Result::Abandoned:
      return "Abandoned";
    case Result::Alerted:
      return "Alerted";
    case Result::UserApc:
      return "UserApc";
  }
  // Reached by values outside the listed cases. Leaving out a default label lets compilers warn
  // when a new enumerator has no name here.
  return "Unknown";
}

}  // namespace Core
