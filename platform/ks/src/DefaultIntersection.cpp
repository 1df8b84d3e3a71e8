/*
 * Intersects two ranges by their three format GUIDs alone and, when these agree, answers with the
 * pin's range as the format. A caller can ask for the size with length 0, then call again with a
 * buffer.
 */
#include "PortBase.h"

namespace ks {
namespace {

// A wildcard on either side matches whatever the other has.
bool agrees(const GUID& client, const GUID& pin, const GUID& wildcard) {
  return IsEqualGUID(client, pin) || IsEqualGUID(client, wildcard) || IsEqualGUID(pin, wildcard);
}

}  // namespace

NTSTATUS defaultIntersection(PKSDATARANGE clientRange, PKSDATARANGE pinRange, ULONG outputLength, PVOID format,
                             PULONG formatLength) {
  if (clientRange == nullptr || pinRange == nullptr || formatLength == nullptr ||
      clientRange->FormatSize < sizeof(KSDATARANGE) || pinRange->FormatSize < sizeof(KSDATARANGE)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!agrees(clientRange->MajorFormat, pinRange->MajorFormat, KSDATAFORMAT_TYPE_WILDCARD) ||
      !agrees(clientRange->SubFormat, pinRange->SubFormat, KSDATAFORMAT_SUBTYPE_WILDCARD) ||
      !agrees(clientRange->Specifier, pinRange->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD)) {
    return STATUS_NO_MATCH;
  }
  *formatLength = sizeof(KSDATAFORMAT);
  // The size is already stored, so both this answer and the next tell the caller how much room is
  // needed.
  if (outputLength == 0) {
    return STATUS_BUFFER_OVERFLOW;
  }
  if (outputLength < sizeof(KSDATAFORMAT) || format == nullptr) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  KSDATAFORMAT result = *pinRange;
  // Only the fixed header is copied; a longer pin range's own size would announce bytes never
  // written.
  result.FormatSize = sizeof(KSDATAFORMAT);
  *static_cast<KSDATAFORMAT*>(format) = result;
  return STATUS_SUCCESS;
}

}  // namespace ks
