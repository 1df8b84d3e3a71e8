// VLScanner: splits a text into a token and the rest, honouring double quotes and the backslash escapes \" \\ \( \).
#pragma once

class VLString;

class VLScanner {
 public:
  VLScanner() = default;
  virtual ~VLScanner();

  // token := the text up to the first separator outside quotes, leading white space skipped; a quoted token loses
  // its quotes and escapes are resolved. Returns the rest after the separator with leading white space skipped, or
  // null when the token ran to the end of the text (or text is null).
  const char* nextToken(const char* text, VLString& token, char separator) const;
};
