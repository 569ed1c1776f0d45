// What the three watchers of the clients' request tree share. Each watches one directory, looks at
// every name in it once its level stands, and then at each name that comes or goes; its level says
// in handleEntry what the name means to it. The level above, or the agent, owns it.
#pragma once

#include <string_view>

#include "engine/OperatorLog.h"
#include "state/BfdConfig.h"
#include "zem/Dir.h"
#include "zem/Machine.h"
#include "zem/Watcher.h"

namespace Vigil {

template <class Level> class DirMonitorSm : public Zem::Machine {
public:
  Zem::Ptr<Zem::Dir> dir() const { return dir_.notifier(); }

protected:
  // `dirName` is what the assertion that the directory is there calls it.
  DirMonitorSm(Zem::Ptr<Zem::Dir> const& dir, std::string_view dirName,
               Zem::Ptr<Bfd::ConfigPeer> configPeer)
      : dir_(this, dir), dirName_(dirName), configPeer_(std::move(configPeer)) {}

  Zem::Ptr<Bfd::ConfigPeer> const& configPeer() const { return configPeer_; }
  bool initialized() const { return initialized_; }

  // The last step of the level's constructor: before it, no name is looked at.
  void handleInitialized() {
    initialized_ = true;
    handleEntries();
  }

  // For a level whose entries are directories: the machine that watches the entry's directory,
  // or none when the entry is gone or is no directory. A directory put in the place of another
  // keeps the machine of the first, and is reported: the client has to remove the name first.
  template <class Key, class Child, class... Inputs>
  void followSubdirectory(Zem::Machines<Key, Child>& children, Zem::Ptr<Zem::Dir> const& subdir,
                          std::string_view path, Key const& key, Inputs const&... inputs) {
    if (!subdir) {
      children.del(key);
    } else if (children.is(key, subdir, inputs...)->dir() != subdir) {
      BFD_APP_DIR_REPLACED(path);
    }
  }

  Zem::Ptr<Zem::Dir> subdirectory(Zem::Name const& name) const {
    return Zem::dynamicCast<Zem::Dir>(dir_->entityPtr(name));
  }

private:
  struct ZemDir final : Zem::Watcher<DirMonitorSm, Zem::Dir> {
    using ZemDir::Watcher::Watcher;
    void react(typename ZemDir::Change const& change) override {
      change.on(Zem::Dir::entityPtrAttr,
                [this](Zem::Name const& name) { this->owner().level().handleEntry(name); });
    }
  };

  Level& level() { return static_cast<Level&>(*this); }

  // A walk over what the directory holds now: a name that has gone keeps its machine.
  void handleEntries() {
    ZEM_ASSERT_TEXT(dir(), dirName_);
    for (auto const& [name, entity] : dir_->entityPtr()) {
      level().handleEntry(name);
    }
  }

  ZemDir dir_;
  std::string_view const dirName_;
  Zem::Ptr<Bfd::ConfigPeer> const configPeer_;
  bool initialized_ = false;
};

} // namespace Vigil
