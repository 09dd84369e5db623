// Chooses the back-end for a source: an Expert Witness image by its name and signature, the first
// piece of a split raw image by its number, anything else as a device or plain image.

#include "disk/image/image_readers.h"
#include "disk/sector_reader.h"

std::unique_ptr<SectorReader> OpenSectorReader(const std::string& path, std::string* err,
                                               int* error_number, const SourceOptions& options) {
  int ignored = 0;
  int& failure = error_number ? *error_number : ignored;
  failure = 0;
  if (HasExpertWitnessName(path) && IsExpertWitnessFile(path))
    return OpenExpertWitnessReader(path, err, &failure, options);
  if (SplitImagePieces(path).size() > 1) return OpenSplitImageReader(path, err, &failure, options);
  return OpenDeviceReader(path, err, &failure);
}

std::vector<std::string> SourcePieces(const std::string& path) {
  if (HasExpertWitnessName(path) && IsExpertWitnessFile(path)) return ExpertWitnessSegments(path);
  if (auto pieces = SplitImagePieces(path); pieces.size() > 1) return pieces;
  return {path};
}
