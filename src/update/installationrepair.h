#pragma once
// Verification and repair of the installation, as a step of a run: asked for
// with "repair=1", or on its own when the game's executable is missing or
// cannot be started. Checks the files the chosen manifests record
// (install/verify.h), fetches damaged and missing ones by range from their
// packages (update/rangerepair.h), and where a package must be installed whole
// again, marks it outdated so that the run's update stages download it
// through the download engine and its signature check, as any update.
//
// Worker thread; blocks.

#include <string>
#include <vector>

#include "update/updatecontext.h"

class UpdateObserver;

class InstallationRepair {
 public:
  struct Outcome {
    std::size_t filesChecked = 0;
    std::size_t problems = 0;
    std::size_t repaired = 0;
    // Packages marked for a whole download by the update stages.
    std::vector<std::string> packagesToReinstall;
    // Installed packages with nothing to verify them against: installed
    // before manifests were kept, or their manifest is damaged. Each is in
    // packagesToReinstall too when a stage of this run installs it.
    std::vector<std::string> unrecorded;
    // Every problem found was repaired (also: none found).
    bool complete() const { return repaired == problems; }
  };

  // observer (may be null) hears the phase's progress.
  InstallationRepair(const UpdateContext& context, UpdateObserver* observer);

  // The manifests of a repair: the client of the engine in use, with
  // clientOnly nothing else; otherwise with a game type the engine's common
  // resources, decorations, the game's resources and (new engine) its map,
  // without one every manifest present (an empty list).
  static std::vector<std::string> manifestsFor(const LaunchSettings& settings, bool clientOnly);

  // Verifies and repairs the files of the named manifests (every manifest
  // when names is empty; then the client of the engine in use is looked for
  // too). A named package that is installed but has no readable manifest
  // cannot be checked file by file: it is marked to be installed whole, like
  // a package whose bytes the CDN no longer has. Logs what it found and did.
  Outcome run(const std::vector<std::string>& names);

 private:
  // Whether the package of manifest is installed, by its version files.
  bool IsInstalled_(const std::string& manifest);

  // Marks the package of manifest outdated for the update stages; false when
  // no stage of this run would install it.
  bool MarkForReinstall_(const std::string& manifest);

  const UpdateContext m_context;
  UpdateObserver* m_observer;
};
