// One switch of the rig: its configuration, its devices with the IP stack behind them, and one or
// two supervisors. Each method that changes something applies it at once. A test may also edit
// `config`, `settings` or a `device` and then call `apply`. The rig owns it.
#pragma once

#include "support/rig/Supervisor.h"
#include "vigild/Config.h"

namespace Testing {

class Wire;

class Switch {
public:
  using Session = Zem::Ptr<Bfd::PeerStatus const>;
  using State = std::optional<Bfd::OperState>; // none while there is no session

  struct Transition {
    Zem::Nanoseconds time;
    Bfd::Peer peer;
    State from;
    State to;
    Bfd::BfdDiagnostics diag{}; // the session's, once it has changed
    U32 disc = 0;               // and its local discriminator
    U32 lastHeard = 0;          // and the neighbour's, in the last packet that it took
  };

  Switch(std::string name, U8 number, U64 seed);

  std::string const& name() const { return name_; }

  // The host's configuration file. The devices say what its interfaces' bindings would.
  Vigild::Config config;
  Vigild::Config::Interface& settings(std::string const& intf);
  Device& device(std::string const& name) { return devices_.at(name); }
  void apply();

  // The devices of a VRF that is removed come back with it.
  void addVrf(std::string const& vrf);
  void removeVrf(std::string const& vrf);

  void addInterface(std::string const& name, std::vector<std::string> const& addresses = {},
                    std::string const& vrf = "default");
  void removeInterface(std::string const& name);
  // As it was before it was removed, but with another ifindex.
  void recreate(Device was);
  // It keeps its addresses and gets another ifindex.
  void moveInterface(std::string const& name, std::string const& vrf);
  void linkUpIs(std::string const& name, bool up);
  // Makes the ports that do not exist. An aggregate has a carrier while any of its members has.
  void addAggregate(std::string const& name, Bfd::PerlinkMode mode,
                    std::vector<std::string> const& ports, std::string const& vrf = "default");

  void addAddress(std::string const& intf, std::string const& addressWithMask);
  void removeAddress(std::string const& intf, std::string const& addressWithMask);
  void addNeighbour(std::string const& intf, std::string const& address, Pelix::EthAddr const& mac);
  void removeNeighbour(std::string const& intf, std::string const& address);

  void intervalsAre(Bfd::BfdIntfConfig const& intervals);
  void echoIs(std::string const& intf, bool on);
  void adminDownIs(bool down);
  // Applies the list to that family in the VRF. No list takes it off.
  void aclIs(Acl::AclType type, std::optional<Acl::AccessList> const& rules,
             std::string const& vrf = "default");

  // In the interface's VRF.
  Bfd::Peer peer(std::string const& address, std::string const& intf = "eth1") const;
  // The peer of a LAG session's member on that port.
  Bfd::Peer member(Bfd::Peer const& lag, std::string const& port) const;
  Bfd::Peer request(std::string const& address, std::string const& intf = "eth1",
                    std::string const& app = "bgp");
  // The outer destination has to be in a subnet of the default VRF.
  Bfd::Peer requestTunnel(std::string const& address, std::string const& local,
                          std::string const& outerDestination, std::string const& outerSource,
                          std::string const& app = "vxlan", std::string const& intf = {});
  // Of that application, or else of all.
  void withdraw(Bfd::Peer const& peer, std::string const& app = {});

  // The active supervisor, or the one that is taking over.
  Supervisor& supervisor() const { return *active_; }
  PacketEngine& engine() const { return active_->engine; }
  void start() { active_->start(); }
  void kill() { active_->kill(); }
  void restart();

  // Makes and starts one, in the cell that is free. `beforeAgent` is as for Supervisor::start.
  Supervisor& addStandby(std::function<void()> const& beforeAgent = {});
  Supervisor* standby() const { return standby_.get(); }
  // The active supervisor is gone, engine and all; the standby has yet to take over.
  void failActive(Supervisor::Unsaved unsaved = Supervisor::Unsaved::kept);
  void switchOver();

  // That of the first request, or else of the first tunnel.
  Session session() const;
  Session session(Bfd::Peer const& peer) const;
  std::vector<Session> sessions() const;
  // Every request has a session, and every session is Up.
  bool allUp() const;

  // Records, which a test may clear. Transitions continue across restarts and take-overs.
  std::vector<Frame> sent;
  std::vector<Transition> transitions;
  bool recordingFrames = true;
  // Told of each control packet that the active engine sends, and of each that reaches it.
  std::function<void(Frame const&)> watchSent;
  std::function<void(Frame const&)> watchArrived;
  // Told of each request that the active agent hands its engine.
  std::function<void(Pelix::Bytes message)> watchRequested;
  // How many times a session has ceased to be Up.
  std::size_t flaps() const;

  bool returnsEchoes = true;
  // As if from the wire. A zero destination MAC stands for the device's.
  void receive(std::string const& device, Frame frame);

  // For the rest of the rig.
  Devices const& devices() const { return devices_; }
  // Null also for a device whose VRF is gone.
  Device const* find(std::string const& name) const;
  // The aggregate of a port while there is one, and otherwise the device itself.
  Device const& interfaceOf(Device const& port) const;
  bool hasCarrier(Device const& device) const;
  bool isLocal(std::string const& vrf, Pelix::IpGenAddr const& address) const;
  void plug(std::string const& device, Wire& wire) { wires_[device] = &wire; }
  bool send(Supervisor const& from, std::string const& vrf, Tickdu::Departure const& departure);
  void requested(Supervisor const& from, Pelix::Bytes message) const;
  void arrive(std::string const& device, Frame const& frame);
  bool readOne();
  void replicateFrom(Supervisor const& writer);
  void noteState(Bfd::Peer const& peer, State state);
  void noteStates();

private:
  Device& makeDevice(std::string const& name, std::string const& vrf);

  Device const* route(std::string const& vrf, Pelix::IpGenAddr const& destination) const;
  Device const* portFor(Device const& device, Frame const& frame) const;
  bool resolveAndSend(Device const& device, Frame frame);
  bool emit(Device const& device, Frame frame);
  void returnEcho(Device const& intf, Frame frame);

  std::string const name_;
  U8 const number_;
  std::mt19937_64 random_;
  Devices devices_;
  U32 lastIfIndex_ = 1;
  std::map<std::string, Wire*> wires_;
  std::map<Bfd::Peer, Bfd::OperState> states_;
  std::unique_ptr<Supervisor> active_;
  std::unique_ptr<Supervisor> standby_;
};

} // namespace Testing
