/*
 * Builds the DFXML report of a recovery and writes it so that only a complete report ever takes
 * the target name. WriteRecoveryReport matches each name in `written` against the carved files (by
 * their FoundPlace name), the undeleted files (by saved path) and the renamed list (by the name
 * used). It reads each saved file back to hash it into a ReportFile, then hands the list to
 * WriteDfxmlReport. That function writes through libxml2's text writer, wrapped in ReportWriter,
 * whose first failed call fails the whole report. The output goes to a temporary file beside the
 * target, renamed over it only after flush, fchmod, fsync and close all succeed; every text passes
 * through XmlText first.
 */
#include "recovery/dfxml_report.h"

#include "disk/disk_info.h"
#include "recovery/save_name.h"
#include "recovery/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef TRAWLEX_VERSION
#error "TRAWLEX_VERSION must be the project's version"
#endif

namespace {

constexpr char kDfxmlNamespace[] =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr char kDublinCoreNamespace[] = "http://purl.org/dc/elements/1.1/";

/// Length of the UTF-8 sequence at the front of `s` when it encodes a character XML 1.0
/// allows, else 0.
std::size_t XmlCharLength(std::string_view s) {
  // `s` must not be empty; XmlText calls this only while text remains. ASCII control bytes other
  // than tab, LF and CR are not XML 1.0 characters, so they give 0 and are escaped.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return (b0 >= 0x20 || b0 == '\t' || b0 == '\n' || b0 == '\r') ? 1 : 0;
  char32_t cp = 0;
  const std::size_t n = Utf8Char(s, cp);
  // A length of 0 from Utf8Char counts as no valid sequence; U+FFFE and U+FFFF decode but XML 1.0
  // excludes them, so they are escaped byte by byte as well.
  return n == 0 || cp == 0xFFFE || cp == 0xFFFF ? 0 : n;
}

/// `text` with every byte that is not part of a character XML may hold written as \xNN,
/// so that odd bytes in a device path or command line cannot spoil the report.
std::string XmlText(std::string_view text) {
  std::string out;
  // Reserved for the common case where nothing is escaped; each escaped byte grows from one byte
  // to four.
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = XmlCharLength(text);
    if (n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    } else {
      // "\xNN" is four characters plus the terminator. Byte 0x01 becomes \x01, and a lone 0xFF,
      // which starts no UTF-8 sequence, becomes \xFF; only that one byte is consumed, so the valid
      // text after it is kept.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[0]));
      out += escaped;
      text.remove_prefix(1);
    }
  }
  return out;
}

/// xs:dateTime in UTC, for example 2026-12-10T10:11:41Z.
std::string DateTime(std::chrono::system_clock::time_point when) {
  // to_time_t drops fractions of a second; gmtime_r gives UTC without the shared buffer of gmtime,
  // and the Z suffix marks it as UTC.
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Installed by QuietLibxml in WriteDfxmlReport so libxml2 prints nothing while the report is
// written.
extern "C" void IgnoreLibxmlError(void*, const char*, ...) {}

/// The xmlTextWriter calls of one report; the first failure sticks.
class ReportWriter {
 public:
  explicit ReportWriter(xmlTextWriterPtr writer) : writer_(writer) {}
  [[nodiscard]] bool Ok() const { return ok_; }

  // libxml2's writer calls return a negative value on failure. Once ok_ is false it stays false;
  // later calls still run but their results no longer matter.
  void Check(int rc) { ok_ = ok_ && rc >= 0; }
  void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, Name(name))); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  // Only values pass through XmlText; names go to libxml2 as given, so prefixed names such as
  // trawlex:... rely on the prefixes declared on the root element.
  void Attribute(const char* name, const std::string& value) {
    Check(xmlTextWriterWriteAttribute(writer_, Name(name), Text(XmlText(value))));
  }
  void Element(const char* name, const std::string& value) {
    Check(xmlTextWriterWriteElement(writer_, Name(name), Text(XmlText(value))));
  }
  void Element(const char* name, std::uint64_t value) { Element(name, std::to_string(value)); }
  void String(const std::string& value) {
    Check(xmlTextWriterWriteString(writer_, Text(XmlText(value))));
  }

 private:
  static const xmlChar* Name(const char* name) { return reinterpret_cast<const xmlChar*>(name); }
  // The pointer is into the caller's temporary XmlText string, which lives until the end of the
  // full expression, after the libxml2 call has returned.
  static const xmlChar* Text(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
  }

  xmlTextWriterPtr writer_;
  bool ok_ = true;
};

// Writes the creator block: program, version (this build's unless the source names one),
// environment, library, options and end time. When uname fails, the os_* and host elements are
// left out and the rest is still written.
void WriteCreator(ReportWriter& w, const ReportSource& source) {
  w.Start("creator");
  w.Element("program", source.program);
  w.Element("version", source.program_version.empty() ? std::string(TrawlexVersion())
                                                      : source.program_version);
  w.Start("execution_environment");
  utsname names{};
  if (::uname(&names) == 0) {
    w.Element("os_sysname", names.sysname);
    w.Element("os_release", names.release);
    w.Element("os_version", names.version);
    w.Element("host", names.nodename);
    w.Element("arch", names.machine);
  }
  w.Element("command_line", source.command_line);
  w.Element("uid", static_cast<std::uint64_t>(::getuid()));
  w.Element("start_time", DateTime(source.start_time));
  w.End();
  w.Start("library");
  w.Attribute("name", "libxml2");
  w.Attribute("version", LIBXML_DOTTED_VERSION);
  w.End();
  w.Start("trawlex:options");
  // 1u and 0u go through the uint64_t overload, so the element reads 1 or 0.
  w.Element("trawlex:real_ends", source.real_ends ? 1u : 0u);
  w.Element("trawlex:size_limit_mb", source.size_limit_mb);
  // A negative retry count is reported as 0.
  w.Element("trawlex:retry_passes", static_cast<std::uint64_t>(std::max(source.retry_passes, 0)));
  w.End();
  w.Element("trawlex:end_time", DateTime(source.end_time));
  w.End();
}

void WriteSource(ReportWriter& w, const ReportSource& source) {
  w.Start("source");
  w.Element("image_filename", source.image_filename);
  w.Element("trawlex:image_size", source.image_size);
  w.Element("trawlex:sector_size", source.sector_size);
  w.Element("trawlex:sector_count", source.sector_count);
  w.Element("trawlex:sectors_examined", source.sectors_examined);
  w.Element("trawlex:unreadable_sectors", source.unreadable_sectors);
  w.End();
}

// Writes one fileobject. file_offset is the running sum of the earlier runs' lengths: runs (4096,
// 1000) and (90000, 500) give file_offset 0 and 1000.
void WriteFileObject(ReportWriter& w, const ReportFile& file) {
  w.Start("fileobject");
  w.Element("filename", file.name);
  w.Element("name_type", "r");
  w.Element("filesize", file.len);
  w.Start("byte_runs");
  const std::vector<ByteRun> runs =
      file.runs.empty() ? std::vector<ByteRun>{{file.img_offset, file.len}} : file.runs;
  std::uint64_t file_offset = 0;
  for (const ByteRun& run : runs) {
    w.Start("byte_run");
    w.Attribute("file_offset", std::to_string(file_offset));
    w.Attribute("img_offset", std::to_string(run.offset));
    w.Attribute("len", std::to_string(run.length));
    w.End();
    file_offset += run.length;
  }
  w.End();
  w.Start("hashdigest");
  w.Attribute("type", "sha256");
  w.String(file.sha256_hex);
  w.End();
  // An undeleted file ends where its file system says.
  w.Element("trawlex:end_reason", file.source == "undeleted"
                                      ? std::string("file-system")
                                      : std::string(EndReasonName(file.end)));
  w.Element("trawlex:incomplete", file.incomplete ? 1u : 0u);
  w.Start("trawlex:source");
  // The partition attribute appears only when the partition number is above 0.
  if (file.file_system) {
    w.Attribute("file_system", file.file_system->type);
    w.Attribute("file_system_offset", std::to_string(file.file_system->offset));
    if (file.file_system->partition > 0)
      w.Attribute("partition", std::to_string(file.file_system->partition));
  }
  // The element's text is the way the file was found, "carved" or "undeleted".
  w.String(file.source);
  w.End();
  // These optional elements are left out when empty.
  if (!file.saved_as.empty()) w.Element("trawlex:saved_as", file.saved_as);
  if (!file.check.empty()) w.Element("trawlex:check", file.check);
  if (!file.name_note.empty()) w.Element("trawlex:name_note", file.name_note);
  w.End();
}

}  // namespace

bool SavedFileEntry(const TfileExt& file, const std::string& folder, ReportFile* entry,
                    std::string* err, const FoundPlace& place) {
  // The offset comes from the file's LBA mapped by `place` to a disk sector, times the sector
  // size.
  entry->name = place.FileName(file);
  entry->img_offset = place.DiskLBA(file.LBA) * kSectorSize;
  const std::string path = folder + "/" + entry->name;
  std::string problem;
  // len and the hash come from the saved file as it is on disk, not from the size the file was
  // found with.
  if (!Sha256File(path, &entry->sha256_hex, &problem, &entry->len)) {
    if (err) *err = "cannot read " + path + ": " + problem;
    return false;
  }
  entry->runs = place.DiskRuns(file, entry->len);
  if (entry->runs.size() == 1) entry->runs.clear();  // one piece: img_offset says it
  entry->end = file.End;
  // A file cut by the size limit counts as incomplete even when its end reason is not one of
  // these: Size 10 MiB saved under a 4 MiB limit gives len 4 MiB < Size.
  entry->incomplete = file.End == EndReason::kBroken || file.End == EndReason::kLimit ||
                      file.End == EndReason::kDiskEnd || entry->len < file.Size;
  return true;
}

bool WriteRecoveryReport(const std::string& folder, const ReportSource& source,
                         const std::vector<std::vector<TfileExt>>& work,
                         const std::vector<std::string>& written, std::string* err,
                         const FoundPlace& place, const FreeSpaceLayout* layout,
                         const std::vector<UndeletedFile>& undeleted,
                         const std::vector<SavedName>& renamed) {
  // Found files are keyed by the name they would be saved under; emplace keeps the first when two
  // share a name.
  std::unordered_map<std::string, const TfileExt*> by_name;
  for (const auto& list : work)
    for (const TfileExt& file : list) by_name.emplace(place.FileName(file), &file);
  std::unordered_map<std::string, const UndeletedFile*> by_path;
  // Undeleted files are keyed by the path they were to be saved under, and renames by the name
  // actually used.
  for (const UndeletedFile& file : undeleted) by_path.emplace(file.saved_path, &file);
  std::unordered_map<std::string, const SavedName*> by_used;
  for (const SavedName& name : renamed) by_used.emplace(name.used, &name);
  std::vector<ReportFile> entries;
  entries.reserve(written.size());
  for (const std::string& name : written) {
    ReportFile entry;
    const auto other = by_used.find(name);
    // Set when the written name stands for another name.
    const SavedName* saved = other == by_used.end() ? nullptr : other->second;
    if (const auto it = by_name.find(name); it != by_name.end()) {
      if (!SavedFileEntry(*it->second, folder, &entry, err, place)) return false;
      // The file system is looked up by the file's first byte, and only when a layout was given.
      if (layout) entry.file_system = layout->FileSystemAt(entry.img_offset);
      if (saved) entry.name_note = "saved in place of " + saved->wanted + ": " + saved->reason;
    } else if (const auto named = by_path.find(saved ? saved->wanted : name);
               named != by_path.end() && layout) {
      // When renamed, the lookup used the wanted name, since undeleted files are keyed by the path
      // they were meant to have. This branch runs only with a layout, so undeleted files are
      // otherwise left out of the report.
      const UndeletedFile& file = *named->second;
      const std::string path = folder + "/" + name;
      std::string problem;
      if (!Sha256File(path, &entry.sha256_hex, &problem, &entry.len)) {
        if (err) *err = "cannot read " + path + ": " + problem;
        return false;
      }
      // `name` is the file's path in its file system; `saved_as` is where it lies in the output
      // folder.
      entry.name = file.entry.path;
      entry.saved_as = name;
      if (saved) entry.name_note = saved->reason;
      entry.source = "undeleted";
      entry.file_system = &layout->file_systems[file.entry.file_system];
      entry.img_offset = file.DiskOffset(*layout);
      // Runs are clipped to the bytes saved: runs (0, 4096) and (8192, 4096) with len 5000 give
      // (0, 4096) and (8192, 904).
      std::uint64_t left = entry.len;
      for (const ByteRun& run : file.entry.runs) {
        if (left == 0) break;
        entry.runs.push_back({run.offset, std::min(left, run.length)});
        left -= entry.runs.back().length;
      }
      // One run is dropped as for carved files, since img_offset already says where it is.
      if (entry.runs.size() == 1) entry.runs.clear();
      entry.incomplete = entry.len < file.entry.size;
      entry.check = std::string(UndeleteCheckName(file.check));
    } else {
      // Names that match no found or undeleted file are left out of the report.
      continue;
    }
    entries.push_back(std::move(entry));
  }
  // Entries keep the order of `written`.
  return WriteDfxmlReport(folder + "/report.xml", source, entries, err);
}

const char* TrawlexVersion() {
  return TRAWLEX_VERSION;
}

// Words made only of the listed characters are written bare. Any other word is wrapped in single
// quotes, and each quote inside becomes '\'' (close, escaped quote, reopen), so "it's" becomes
// 'it'\''s'. An empty argument becomes ''.
std::string CommandLineText(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0) line += ' ';
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789@%+=:,./_-") == std::string_view::npos;
    if (plain) {
      line += arg;
      continue;
    }
    line += '\'';
    for (const char ch : arg) {
      if (ch == '\'') {
        line += "'\\''";
      } else {
        line += ch;
      }
    }
    line += '\'';
  }
  return line;
}

bool WriteDfxmlReport(const std::string& path, const ReportSource& source,
                      const std::vector<ReportFile>& files, std::string* err) {
  // libxml2 prints its own I/O errors; the caller gets the reason in `err` instead.
  struct QuietLibxml {
    // Saves and restores the process-wide generic error handler and its context, so every return
    // path, including early ones, puts back what was there.
    QuietLibxml() : saved(xmlGenericError), context(xmlGenericErrorContext) {
      xmlSetGenericErrorFunc(nullptr, IgnoreLibxmlError);
    }
    ~QuietLibxml() { xmlSetGenericErrorFunc(context, saved); }
    xmlGenericErrorFunc saved;
    void* context;
  } quiet;
  // mkostemp replaces XXXXXX in `temp` in place, so `temp` names the file actually made in the
  // messages, unlink and rename below. It lies in the same folder as `path`, so the rename stays
  // on one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  int error_number = 0;
  bool ok = false;
  // No encoder: the text is already UTF-8.
  if (xmlOutputBufferPtr out = xmlOutputBufferCreateFd(fd, nullptr)) {
    // The writer owns `out` from here; freeing it flushes but leaves `fd` open.
    if (xmlTextWriterPtr writer = xmlNewTextWriter(out)) {
      ReportWriter w(writer);
      w.Check(xmlTextWriterSetIndent(writer, 1));
      w.Check(xmlTextWriterSetIndentString(writer, reinterpret_cast<const xmlChar*>("  ")));
      w.Check(xmlTextWriterStartDocument(writer, "1.0", "UTF-8", nullptr));
      // The DFXML namespace is the root's default namespace; the dc and trawlex prefixes are
      // declared as plain attributes just after.
      w.Check(xmlTextWriterStartElementNS(writer, nullptr,
                                          reinterpret_cast<const xmlChar*>("dfxml"),
                                          reinterpret_cast<const xmlChar*>(kDfxmlNamespace)));
      w.Attribute("xmlns:dc", kDublinCoreNamespace);
      w.Attribute("xmlns:trawlex", kTrawlexDfxmlNamespace);
      w.Attribute("version", kDfxmlVersion);
      w.Start("metadata");
      w.Element("dc:type", "Carve Report");
      w.End();
      WriteCreator(w, source);
      WriteSource(w, source);
      for (const ReportFile& file : files) {
        WriteFileObject(w, file);
        // Stops at the first failure instead of writing the remaining files into a report that
        // will be discarded.
        if (!w.Ok()) break;
      }
      w.End();
      w.Check(xmlTextWriterEndDocument(writer));
      w.Check(xmlTextWriterFlush(writer));
      // errno is taken right after the flush, before freeing the writer can change it; it only
      // names the reason when something failed.
      error_number = errno;
      ok = w.Ok();
      xmlFreeTextWriter(writer);
    } else {
      xmlOutputBufferClose(out);
    }
  }
  // mkostemp creates the file with mode 0600. fsync runs before the rename so the report is on
  // disk when it takes its name.
  if (ok && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) {
    ok = false;
    error_number = errno;
  }
  // A failed close counts only when nothing failed before, so the first errno is the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  // EIO stands in when no errno was captured. The temporary file is removed so no partial report
  // stays beside the target.
  if (!ok) {
    if (err)
      *err = "cannot write " + temp + ": " + std::strerror(error_number ? error_number : EIO);
    ::unlink(temp.c_str());
    return false;
  }
  // rename replaces any earlier report in one step; if it fails, that report stays as it was and
  // the new one is removed.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    if (err) *err = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
