/*
 * Turns parsed JSON answers into the plain records and a job back into JSON for the page. The
 * small readers at the top share one convention: they return false only for a value of the wrong
 * type, so a decoder can chain them with && and stop at the first bad member. Fields are written
 * as they are read, so after a false the record may be partly filled.
 */
#include "api/records.h"

namespace kl::api {
namespace {

using Json = nlohmann::json;

// Leaves `it` on the member when it returns false, so the caller reads the value without a second
// lookup. After true, `it` may be the end iterator and must not be dereferenced.
bool absent(const Json& j, const char* key, Json::const_iterator& it) {
  it = j.find(key);
  return it == j.end() || it->is_null();
}

bool text(const Json& j, const char* key, std::string& out) {
  Json::const_iterator it;
  if (absent(j, key, it)) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool integer(const Json& j, const char* key, int64_t& out) {
  Json::const_iterator it;
  if (absent(j, key, it)) return true;
  // The library keeps non-negative numbers as unsigned, so 9223372036854775808 counts as an
  // integer but would turn negative in an int64_t; it is refused here. A number written with a
  // fraction, such as 3.0, is refused too.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

bool boolean(const Json& j, const char* key, bool& out) {
  Json::const_iterator it;
  if (absent(j, key, it)) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A nested object: absent or null leaves it empty; anything else but an object is unreadable.
const Json* object(const Json& j, const char* key, bool& ok) {
  Json::const_iterator it;
  if (absent(j, key, it)) return nullptr;
  if (!it->is_object()) ok = false;
  // `ok` can arrive false from an earlier member. No object is handed out then, so the caller's
  // block is skipped and the failure stands.
  return ok ? &*it : nullptr;
}

}  // namespace

// More lenient than the other decoders: a name that is not text, or scopes that are not an array,
// are passed over, and so is a single scope that is not text.
bool decodeAccount(const Json& j, Account& out) {
  if (!j.is_object()) return false;
  if (auto it = j.find("account_name"); it != j.end() && it->is_string()) out.Name = it->get<std::string>();
  if (auto it = j.find("scopes"); it != j.end() && it->is_array()) {
    for (const Json& scope : *it) {
      if (scope.is_string()) out.Scopes.push_back(scope.get<std::string>());
    }
  }
  return true;
}

bool decodeJob(const Json& j, Job& out) {
  if (!j.is_object()) return false;
  bool ok = text(j, "id", out.ID) && text(j, "reference", out.Reference) && text(j, "name", out.Name) &&
            text(j, "stage", out.Stage);
  if (const Json* status = object(j, "status", ok)) {
    // An empty status object still gives the job a status, one with an empty name; only a missing
    // or null one leaves the optional unset.
    out.Status.emplace();
    ok = ok && text(*status, "name", out.Status->Name);
  }
  if (const Json* address = object(j, "address", ok)) {
    ok = ok && text(*address, "city", out.Address.City) && text(*address, "state", out.Address.State);
  }
  return ok;
}

bool decodeJobList(const Json& j, std::vector<Job>& out) {
  if (!j.is_object()) return false;
  auto data = j.find("data");
  if (data == j.end() || data->is_null()) return true;
  if (!data->is_array()) return false;
  for (const Json& element : *data) {
    Job job;
    // One unreadable job fails the whole list, though the jobs before it are already in `out`.
    if (!decodeJob(element, job)) return false;
    out.push_back(std::move(job));
  }
  return true;
}

bool decodePushResult(const Json& j, PushResult& out) {
  if (!j.is_object()) return false;
  bool ok = text(j, "import_id", out.ImportID) && text(j, "job_id", out.JobID) && text(j, "status", out.Status) &&
            text(j, "file_name", out.FileName) && integer(j, "rows", out.Rows) && integer(j, "parts", out.Parts) &&
            integer(j, "sheets", out.Sheets) && boolean(j, "job_file_kept", out.JobFileKept) &&
            integer(j, "pictures", out.Pictures) && integer(j, "drawings", out.Drawings);
  if (const Json* reader = object(j, "reader", ok)) out.Reader = *reader;
  return ok;
}

nlohmann::ordered_json toJson(const Job& job) {
  // Starts as null so that the key is present even for a job without a status.
  nlohmann::ordered_json status = nullptr;
  if (job.Status) status = {{"name", job.Status->Name}};
  return {{"id", job.ID},
          {"reference", job.Reference},
          {"name", job.Name},
          {"stage", job.Stage},
          {"status", std::move(status)},
          {"address", {{"city", job.Address.City}, {"state", job.Address.State}}}};
}

}  // namespace kl::api
