#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// How the file system of the folder saved into takes names.
struct OutputNaming {
  std::size_t name_max = 255;  ///< bytes one name may have
  /// Names that differ only in case are one file (FAT, exFAT, NTFS, HFS+, SMB shares).
  bool case_blind = false;
  /// Refuses what Windows refuses: controls, `"*/:<>?\|`, broken UTF-8, trailing dots and
  /// spaces.
  bool windows_names = false;
};

/// A file saved under another name than the one it was to have, and why.
struct SavedName {
  std::string wanted;  ///< relative to the folder saved into
  std::string used;    ///< relative to the folder saved into
  std::string reason;  ///< in plain words, for the user and the report
};

/// How the file system of `folder` takes names: its name limit, its kind, and whether a
/// probe file created there is found again under its other-case name (the probe is removed).
/// A folder that cannot be looked at gets the defaults.
[[nodiscard]] OutputNaming ProbeOutputNaming(const std::string& folder);

/// The length of the UTF-8 character at the front of `s`, with its code point in `cp`; 0
/// when the bytes there are not UTF-8 (overlong, a surrogate, past U+10FFFF, cut short).
[[nodiscard]] std::size_t Utf8Char(std::string_view s, char32_t& cp);

/// `name` with what no saved name keeps replaced by '_': control characters, Unicode bidi
/// controls and invisible format characters, so that a name shows as what it is. Bytes that
/// are not UTF-8 are kept.
[[nodiscard]] std::string CleanName(std::string_view name);

/// CleanName of `name`, with what a Windows-family file system refuses replaced by '_':
/// bytes that are not UTF-8, `"*/:<>?\|`, and trailing dots and spaces. Never longer.
[[nodiscard]] std::string WindowsName(std::string_view name);

/// `name` cut to at most `max_bytes` bytes, whole UTF-8 characters only, keeping its
/// extension when it has a short one.
[[nodiscard]] std::string CutName(std::string_view name, std::size_t max_bytes);

/// `name` with "~n" put before its extension, its stem cut so that the whole is at most
/// `max_bytes` bytes: the nth file wanting that name.
[[nodiscard]] std::string NumberedName(std::string_view name, int n, std::size_t max_bytes);

/// What two names are compared by on the output: the name itself, or for a case-blind file
/// system its upper-case form (Unicode simple case mapping).
[[nodiscard]] std::string NameKey(std::string_view name, bool case_blind);

/// "file<n>" with the extension of `wanted` when that is short, plain ASCII: the name of a
/// file whose own name cannot be created.
[[nodiscard]] std::string FallbackName(std::string_view wanted, std::size_t n);

/// `name` made to fit `naming`: cleaned, cut to its limit, and with a Windows-family file
/// system's refused characters replaced.
[[nodiscard]] std::string FitName(std::string_view name, const OutputNaming& naming);
