#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/job_source.h"
#include "config/config.h"
#include "mozaik/drawings.h"
#include "mozaik/install.h"
#include "mozaik/pictures.h"

namespace kl::app {

// The Mozaik job whose folder the launch names, found among the install's jobs.
class MozaikSource final : public JobSource {
 public:
  // `settings` (for the export choices) outlives the source.
  explicit MozaikSource(config::Config& settings) : cfg_(settings) {}

  Source kind() const override { return Source::mozaik; }
  void pickLocked(std::string folder) override { pick_ = std::move(folder); }
  void refresh(const Context& ctx, std::mutex& appLock) override;
  std::string programLocked() const override { return "Mozaik"; }
  std::string readErrorLocked() const override { return readErr_; }
  std::optional<CVJob> openJobLocked(const config::MozaikOptions& options) const override;
  std::string keyLocked(const CVJob& job) const override;
  Result<Outgoing> outgoingLocked() const override;

 private:
  // The first of jobs_ whose folder is pick_, without regard to case.
  const mozaik::Job* pickedJobLocked() const;

  config::Config& cfg_;
  std::string pick_;
  std::string readErr_;
  std::optional<mozaik::Install> install_;
  std::vector<mozaik::Job> jobs_;
  bool optimized_ = false;
  std::vector<mozaik::Picture> pictures_;
  mozaik::Drawings drawings_;
};

// The pictures a push sends: in order, without the sources turned off, at most 40.
std::vector<mozaik::Picture> selectPictures(const std::vector<mozaik::Picture>& pictures,
                                            const config::MozaikOptions& options);

}  // namespace kl::app
