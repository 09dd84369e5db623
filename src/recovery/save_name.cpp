#include "recovery/save_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwctype>
#include <string>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

/// An extension longer than this is taken as part of the name, not kept whole by a cut.
constexpr std::size_t kLongestExtension = 16;

/// File system kinds (statfs f_type) that take names the way Windows does.
constexpr std::uint32_t kWindowsFamilies[] = {
    0x4d44,      // FAT (msdos, vfat)
    0x2011BAB0,  // exFAT
    0x5346544e,  // NTFS
    0x7366746e,  // NTFS (ntfs3)
    0x482b,      // HFS+
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// Control characters, and characters that change how the text around them shows without
/// showing themselves: bidi controls, zero-width and other invisible format characters.
bool Hidden(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

/// Where `s` may be cut to keep at most `max` bytes without splitting a UTF-8 character.
std::size_t CutPoint(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

/// The extension of `name` (from its last dot) when it is short enough to keep whole.
std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot);
  if (ext.size() < 2 || ext.size() > kLongestExtension) return {};
  return ext;
}

/// The C library's UTF-8 character tables, when it has them.
locale_t Utf8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

}  // namespace

std::size_t Utf8Char(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

OutputNaming ProbeOutputNaming(const std::string& folder) {
  OutputNaming naming;
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) == 0) {
    if (fs.f_namelen > 0) naming.name_max = static_cast<std::size_t>(fs.f_namelen);
    const auto kind = static_cast<std::uint32_t>(fs.f_type);
    if (std::find(std::begin(kWindowsFamilies), std::end(kWindowsFamilies), kind) !=
        std::end(kWindowsFamilies))
      naming.case_blind = naming.windows_names = true;
  }
  // FUSE file systems (exfat-fuse, ntfs-3g) do not say what they are: a probe file says
  // whether its name in upper case finds it.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    for (int attempt = 0; attempt < 8 && !naming.case_blind; ++attempt) {
      const std::string lower =
          ".trawlex-case-probe-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      std::string upper = lower;
      for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      struct stat st {};
      if (::fstatat(dir, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      const int fd =
          ::openat(dir, lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;  // a folder that takes no file: the names' own errors will tell
      }
      ::close(fd);
      if (::fstatat(dir, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        naming.case_blind = naming.windows_names = true;
      ::unlinkat(dir, lower.c_str(), 0);
      break;
    }
    ::close(dir);
  }
  // 255 bytes of UTF-8 are never more than the 255 UTF-16 units these keep, whatever
  // larger byte count they claim.
  if (naming.windows_names) naming.name_max = std::min<std::size_t>(naming.name_max, 255);
  naming.name_max = std::max<std::size_t>(naming.name_max, 1);
  return naming;
}

std::string CleanName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    char32_t cp = 0;
    std::size_t n = Utf8Char(name, cp);
    if (n == 0) {
      out += name[0];  // not UTF-8: kept, a Linux name may hold any byte
      n = 1;
    } else if (Hidden(cp)) {
      out += '_';
    } else {
      out.append(name.substr(0, n));
    }
    name.remove_prefix(n);
  }
  return out;
}

std::string WindowsName(std::string_view name) {
  const std::string clean = CleanName(name);
  std::string out;
  out.reserve(clean.size());
  std::string_view rest = clean;
  while (!rest.empty()) {
    char32_t cp = 0;
    std::size_t n = Utf8Char(rest, cp);
    if (n == 0) {
      out += '_';
      n = 1;
    } else if (n == 1 && std::string_view("\"*/:<>?\\|").find(rest[0]) != std::string_view::npos) {
      out += '_';
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  return out;
}

std::string CutName(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  std::string_view ext = Extension(name);
  if (ext.size() * 2 > max_bytes) ext = {};
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::string(stem.substr(0, CutPoint(stem, max_bytes - ext.size()))) + std::string(ext);
}

std::string NumberedName(std::string_view name, int n, std::size_t max_bytes) {
  const std::string suffix = "~" + std::to_string(n);
  if (suffix.size() >= max_bytes) return suffix.substr(0, max_bytes);
  std::string_view ext = Extension(name);
  if (ext.size() + suffix.size() >= max_bytes) ext = {};
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::string(stem.substr(0, CutPoint(stem, max_bytes - suffix.size() - ext.size()))) +
         suffix + std::string(ext);
}

std::string NameKey(std::string_view name, bool case_blind) {
  if (!case_blind) return std::string(name);
  const locale_t locale = Utf8Locale();
  std::string key;
  key.reserve(name.size());
  while (!name.empty()) {
    char32_t cp = 0;
    std::size_t n = Utf8Char(name, cp);
    if (n == 0) {
      key += name[0];
      n = 1;
    } else if (cp < 0x80) {
      key += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
    } else {
      const char32_t upper =
          locale ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), locale)) : cp;
      AppendUtf8(key, upper);
    }
    name.remove_prefix(n);
  }
  return key;
}

std::string FallbackName(std::string_view wanted, std::size_t n) {
  std::string_view ext = Extension(wanted);
  const bool plain =
      ext.size() <= 9 && std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
      });
  return "file" + std::to_string(n) + (plain ? std::string(ext) : std::string());
}

std::string FitName(std::string_view name, const OutputNaming& naming) {
  const std::string cut = CutName(CleanName(name), naming.name_max);
  return naming.windows_names ? WindowsName(cut) : cut;
}
