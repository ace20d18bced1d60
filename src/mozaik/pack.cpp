#include "mozaik/pack.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "mozaik/files.h"
#include "mozaik/zip_pack.h"

namespace kl::mozaik {
namespace {

bool isDataFile(std::string_view name) { return std::ranges::find(dataFiles, toLower(name)) != dataFiles.end(); }

std::string slashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Whether a folder whose listing failed is left out: one the user may not read. Any
// other failure below the job folder is a folder that changed under the walk or a share
// that went away, which std::filesystem on Windows tells by errno alone (a server that
// is gone is "not found"): leaving it out would push without the rooms below it.
bool leftOut(const Error& error) {
  const std::error_code* code = error.find<std::error_code>();
  return code && (*code == std::errc::permission_denied || *code == std::errc::operation_not_permitted);
}

// Depth first, each folder in name order; backups folders, the folders the user may
// not read and a job folder that can't be listed are left out.
Result<> walk(const std::string& folder, const std::string& relative, bool drawings, const Job& job,
              std::vector<PackFile>& files) {
  auto entries = listFolder(folder);
  if (!entries) {
    if (relative.empty() || leftOut(entries.error())) return {};
    return fail(couldNotRead(folder));
  }
  for (const FolderEntry& entry : *entries) {
    std::string path = joinPath(folder, entry.name);
    std::string rel = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.directory) {
      if (equalFold(entry.name, "backups")) continue;
      if (auto r = walk(path, rel, drawings, job, files); !r) return r;
    } else if (wanted(entry.name) || (drawings && drawing(rel))) {
      files.push_back({std::move(path), job.Name + "/" + slashes(rel)});
    }
  }
  return {};
}

}  // namespace

bool wanted(std::string_view fileName) {
  std::string name = toLower(fileName);
  return isDataFile(name) || name.ends_with(".des") || name.ends_with(".opt") || name.ends_with("-labelstatus.xml");
}

bool drawing(std::string_view relativePath) {
  std::string path = toLower(slashes(relativePath));
  std::vector<std::string_view> parts;
  // The views in parts point into path, which must stay unchanged while they are used. For the
  // last part slash is npos, and substr cuts the oversized count to what is left.
  // "DXFs\Plans\a.dxf" gives "dxfs", "plans", "a.dxf"; one folder deeper gives four parts and
  // fails.
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    parts.push_back(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts.size() == 3 && parts[0] == "dxfs" && (parts[1] == "plans" || parts[1] == "elevations") &&
         parts[2].ends_with(".dxf");
}

Error tooLarge(const Job& job, std::uint64_t limit) {
  return errorf(
      "the Mozaik job {} is larger than {} MB packed, the most a push carries. Send this message to Kerfloom "
      "support with the job's name",
      job.Name, limit / 1048576);
}

Result<std::string> Install::Pack(std::int64_t limit, bool drawings, const Job& job,
                                  const PackProgress& progress) const {
  std::vector<PackFile> files;
  if (auto r = walk(job.Folder, "", drawings, job, files); !r) return fail(std::move(r.error()));
  if (files.empty()) {
    return fail("the Mozaik job {} holds no room files yet. Open it in Mozaik, add a room, save, then push again",
                job.Name);
  }
  std::string data = joinPath(Root, "Data");
  if (auto entries = listFolder(data)) {
    for (const FolderEntry& entry : *entries) {
      if (!entry.directory && isDataFile(entry.name)) {
        files.push_back({joinPath(data, entry.name), job.Name + "/Data/" + entry.name});
      }
    }
  }
  std::uint64_t max = limit < 0 ? 0 : static_cast<std::uint64_t>(limit);
  Error overLimit = tooLarge(job, max);
  auto archive = packFiles(files, max, overLimit, packThreads(), progress);
  if (!archive) return archive;
  if (archive->size() > max) return fail(overLimit);
  return archive;
}

}  // namespace kl::mozaik
