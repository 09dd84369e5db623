#pragma once

#include "disk/sector_reader.h"

#include <memory>
#include <string>
#include <vector>

// The back-ends behind OpenSectorReader. Each opens its source read-only and fails with
// the reason in `err` and the errno (0 when there is none) in `error_number`.

/// A block device or one plain image file.
std::unique_ptr<SectorReader> OpenDeviceReader(const std::string& path, std::string* err,
                                               int* error_number);

/// True when `path` is named as Expert Witness segments are: .E01 ... .E99, .EAA ...,
/// .Ex01, .s01 (any case). Only such files are looked into, so that opening any other
/// source reads nothing from it.
[[nodiscard]] bool HasExpertWitnessName(const std::string& path);

/// True when the file at `path` begins with the Expert Witness (EWF, E01) signature.
[[nodiscard]] bool IsExpertWitnessFile(const std::string& path);

/// An Expert Witness image (EWF-E01, EWF-S01): all of its segment files (FILE.E01,
/// FILE.E02, ...), found from any one of them, read as one disk, through libewf when the set
/// is whole and its segments can all be held open. A chunk whose checksum does not match or that
/// does not unpack, and the sectors the image lists as unread when it was made, read as unreadable
/// sectors. A set with a segment missing, cut short, damaged or of another image is refused
/// (ENODATA) unless `options` allow it; it is then read chunk by chunk without libewf, and the
/// chunks that cannot be had read as unreadable.
std::unique_ptr<SectorReader> OpenExpertWitnessReader(const std::string& path, std::string* err,
                                                      int* error_number,
                                                      const SourceOptions& options = {});

/// True when `reader` is an Expert Witness set read through libewf; false for one read
/// chunk by chunk (a set with segments missing or cut, or of more segments than can be held
/// open) and for any other source.
[[nodiscard]] bool ReadsThroughLibewf(const SectorReader& reader);

/// Every segment file of the Expert Witness set `path` belongs to that is in its folder, in
/// order of number, also those after a missing one; at least `path`.
[[nodiscard]] std::vector<std::string> ExpertWitnessSegments(const std::string& path);

/// For the first piece of a raw image split into numbered pieces (FILE.001, or any run
/// of digits ending in 1 after a full stop, as split -d and dd tools name them): every
/// piece of the same name and width of number in its folder, in order, also those after a
/// missing number. Empty for any other path.
[[nodiscard]] std::vector<std::string> SplitImagePieces(const std::string& path);

/// The pieces of a split raw image read end to end as one disk, from the first piece's
/// path. A missing number, or a piece before the last shorter than the longest of them, is
/// refused (ENODATA) unless `options` allow it; the missing bytes then read as unreadable.
std::unique_ptr<SectorReader> OpenSplitImageReader(const std::string& first_piece, std::string* err,
                                                   int* error_number,
                                                   const SourceOptions& options = {});
