// Code pages: the ANSI code page of this host is UTF-8.
#include <climits>
#include <cstdint>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"
#include "platform/posix/utf.h"

// Enter's result is not looked at: the answer is CP_UTF8 whatever it returns.
UINT GetACP() {
  layer::Enter(layer::Call::GetACP);
  return CP_UTF8;
}

// Goes over the text twice, first to measure and then to write. Failure returns 0, which stays
// distinct from a size because empty input is refused.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (layer::Enter(layer::Call::WideCharToMultiByte)) return 0;
  const auto fail = [](DWORD error) { return layer::FailWith(error, 0); };
  if (CodePage != CP_ACP && CodePage != CP_UTF8) return fail(ERROR_INVALID_PARAMETER);
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_INVALID_FLAGS);
  // UTF-8 has no default character: Windows insists that both are null.
  if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) return fail(ERROR_INVALID_PARAMETER);
  // The code always gives the length: no zero-terminated form (-1).
  if (lpWideCharStr == nullptr || cchWideChar <= 0 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr))
    return fail(ERROR_INVALID_PARAMETER);

  const std::u16string_view text(lpWideCharStr, static_cast<std::size_t>(cchWideChar));
  const auto lone =
      (dwFlags & WC_ERR_INVALID_CHARS) ? layer::LoneSurrogate::Reject : layer::LoneSurrogate::Replace;
  // The null output makes this pass only count; SIZE_MAX comes back for a lone surrogate under
  // Reject.
  const std::size_t needed = layer::EncodeUtf8(text, lone, nullptr);
  if (needed == SIZE_MAX) return fail(ERROR_NO_UNICODE_TRANSLATION);
  // The result is an int, and a unit can take three bytes: 715,827,883 such units already exceed
  // it.
  if (needed > INT_MAX) return fail(ERROR_INVALID_PARAMETER);
  if (cbMultiByte == 0) return static_cast<int>(needed);
  // All or nothing: an "a" and a euro sign need 1 + 3 = 4 bytes, so a buffer of 3 fails before
  // anything is written.
  if (needed > static_cast<std::size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
  layer::EncodeUtf8(text, lone, lpMultiByteStr);
  return static_cast<int>(needed);
}
