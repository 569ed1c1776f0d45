// One supervisor of a switch: an engine, a kernel and a store that last, and a process that comes
// and goes. The process is the real agent with the host's part played around it. Its switch owns
// it.
#pragma once

#include <random>

#include "engine/RandomSource.h"
#include "state/BfdConfig.h"
#include "state/BfdMirror.h"
#include "state/BfdStatus.h"
#include "support/FakeKernelAccess.h"
#include "support/rig/Device.h"
#include "support/rig/MemoryStore.h"
#include "support/rig/PacketEngine.h"

namespace Vigil {
class Agent;
}

namespace Testing {

class Switch;

class SeededRandom final : public Vigil::RandomSource {
public:
  explicit SeededRandom(U64 seed) : generator_(seed) {}
  U32 randomU32() override;

  std::deque<U32> scripted; // drawn first

private:
  std::mt19937_64 generator_;
};

class Supervisor {
public:
  // What becomes of the changes that the store had yet to write.
  enum class Unsaved { kept, lost };

  Supervisor(Switch& owner, U16 cell, bool standby, U64 seed);
  ~Supervisor();

  // Resumes from the store. It returns before the agent has read anything from its engine.
  // `beforeAgent` runs when the inputs are published and the agent is about to be made.
  void start(std::function<void()> const& beforeAgent = {});
  // As by kill -9: the engine, the kernel and the store hear nothing of the agent's end.
  void kill(Unsaved unsaved = Unsaved::kept);
  // An orderly end of the agent, which the engine, the kernel and the store do hear.
  void destroyAgent();
  // The engine dies and the host starts another, and with it another agent.
  void replaceEngine();
  void beginShutdownStage();

  // The two steps of a standby: it opens its TX path, and it becomes active.
  void beginTakeOver();
  void finishTakeOver();

  bool running() const { return process_ != nullptr; }
  bool hasUnsaved() const;
  bool standby() const { return standby_; }
  U16 cell() const { return cell_; }
  U32 ifIndexOf(Device const& device) const { return device.ifIndex + 1000 * (cell_ - 1U); }

  // Of the running process. What a test writes into an input holds until the switch is next
  // changed.
  Vigil::Agent& agent() const;
  Orbis::EntityManager& em() const;
  template <class T> Zem::Ptr<T> entity(std::string_view path) const {
    return em().entityIs<T>(path);
  }
  std::string cellPath(std::string_view relative) const;
  Zem::Ptr<Bfd::StatusPeer> statusPeer() const;
  Zem::Ptr<Bfd::ConfigPeer> configPeer() const;
  Zem::Ptr<Bfd::KernelMirrorMsg> mirror() const;

  PacketEngine engine;
  Zem::Ptr<FakeKernelAccess> const kernel = Zem::make<FakeKernelAccess>();
  Zem::Ptr<SeededRandom> const random;
  StoredRows store;

  // For the switch.
  void apply();
  void follow(StoredRows const& rows);

private:
  struct Process;

  void startAgent();
  void watchSession(Bfd::Peer const& peer);

  Switch& owner_;
  U16 const cell_;
  bool standby_;
  bool following_;
  std::unique_ptr<Process> process_;
};

} // namespace Testing
