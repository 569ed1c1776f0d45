// One asynchronous-mode session (RFC 5880), owned by the demultiplexer. It runs the state machine
// on the packets that the engine hands up, and keeps two things in the engine in step with its peer
// status: the packet to transmit, and the detection timer.
//
// A change ripples through the peer status: each write runs the handlers that ZemAsyncPeerStatus
// lists for the attribute. Those only ask for an update, and one message follows the whole cascade.
#pragma once

#include <limits>

#include "engine/ReceivedPacket.h"
#include "session/ProtocolSessionSm.h"
#include "state/BfdMirror.h"

namespace Vigil {

class AsyncSessionSm : public ProtocolSessionSm {
  ZEM_MACHINE(AsyncSessionSm);

  // `peerOperInfo` may be null.
  AsyncSessionSm(Inputs const& inputs, Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                 Zem::Ptr<Bfd::PeerOperInfo> const& peerOperInfo,
                 Zem::Ptr<Bfd::KernelMirrorMsg> const& kernelMirrorMsg);

  bool initialized() const { return initialized_; }
  // Without frames it has programmed nothing, as a tunnel's session that has no tunnel yet.
  bool hasFrames() const { return bool(pktMgr_); }

  void handleBfdMsg(std::span<U8 const> body, BfdMsgType type) override;
  void sendNetlinkMsg(BfdMsgType type) override;
  // Never releases the session before it returns.
  void prepareToDie() override;
  void ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) override;
  void ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) override;
  void ifIndexIs(U32 ifIndex) override;

  // Programs the TX packet at once, as when the neighbour that it waited for has resolved.
  void handleDelayedUpdateTx();
  void handleSessionFailureDiag(Bfd::BfdDiagnostics diag);
  // Chooses the source address again; without one, the path is down.
  void doHandleIpChange();
  // A switchover's reconciliation is over: starts the Poll that it has held back, if any.
  void handleReconciled();
  // The engine's reports since the last read were lost to an overflow of the channel.
  void handleReportsLost();

  // The requests handed to the channel so far.
  struct DebugCounts {
    U64 debugTxSetPacketCount = 0;
    U64 debugOobTxSetPacketCount = 0;
    U64 debugTxDeletePacketCount = 0;
    U64 debugOobTxDeletePacketCount = 0;
    U64 debugRxSetSessionCount = 0;
    U64 debugRxDeleteSessionCount = 0;
  };
  DebugCounts const& debugCounts() const { return debugCounts_; }

protected:
  virtual void initializePktMgr();
  // False when the frame cannot be completed now.
  virtual bool updateTxSetPacketHdrs();

  void initializeOther();
  Zem::Ptr<BfdPacketsManager> const& pktMgr() const { return pktMgr_; }
  void pktMgrIs(Bfd::Peer const& peer, HeadersInfo const& headersInfo);
  void handleUpdateTxDelayed();
  void deleteSessionIs(bool deleteSession) { deleteSession_ = deleteSession; }
  bool holdingAdminDown() const { return delayedSessionCleanupTimer_.armed(); }

private:
  // AsyncSessionSm.cpp: start-up, and what each change sets off.
  ZEM_WATCHER(ZemAsyncPeerStatus, Bfd::PeerStatus);
  ZEM_WATCHER(ZemIpIntfStatusLocal, Ip::IpIntfStatus const);
  ZEM_WATCHER(ZemIp6IntfStatusLocal, Ip6::IntfStatus const);
  void handleInitialized();
  void handleIfIndex();
  void handleIpv4();
  void handleIpv6();

  // AsyncSessionReception.cpp: the engine's messages, and the state table.
  void handleTxSetPacket(Pelix::Bytes body);
  void resumeFromEngine(BfdPkt const* sent, Bfd::BfdInterval engineInterval);
  void resumeFromReplayedPacket();
  void resumeHandshake(BfdPkt const& sent, Bfd::BfdInterval engineInterval);
  void resumeFallen(BfdPkt const& sent, Bfd::BfdInterval engineInterval);
  // The engine's frame answers the neighbour: the session resumes in Init, or Up.
  void resumeAnswered(BfdPkt const& sent, Bfd::BfdInterval engineInterval);
  void resumeInit(BfdPkt const& sent);
  void resumeUp(BfdPkt const& sent, Bfd::BfdInterval engineInterval);
  void handleRxSetSession(Pelix::Bytes body);
  void handleSessionFailure(Pelix::Bytes body);
  void handleEngineExpiry(Bfd::BfdDiagnostics diag);
  void handleUnheardAdminDown();
  void handleRxBfdPkt(Pelix::Bytes body);
  bool doValidateBfdPacket(ReceivedPacket const& packet);
  void recordRemoteFields(BfdPkt const& pkt);
  void applyStateTable(Bfd::OperState received);

  // AsyncSessionIntervals.cpp: negotiation, Poll and Final.
  void handleTimerChange();
  void reviseAdvertisedIntervals();
  Bfd::BfdInterval configuredMinRxInterval() const;
  void advertiseConfiguredIntervals();
  void adoptAdvertisedIntervals();
  void releaseHeldInterval();
  void resumeIntervals();
  void resumeDetectTime(U64 microseconds);
  void resumeTxInterval(Bfd::BfdInterval engineInterval);
  void resumeRequiredInterval(BfdPkt const& sent);
  void resumeEndedPoll(BfdPkt const& sent);
  void supersedePoll(std::optional<Zem::Seconds> sentSince = std::nullopt);
  void noteUnframed(Bfd::TxSetPacketEntry const& entry);
  void supersedeOnceFramed(U32 request);
  bool finalMayAnswerAnOldPoll();
  void detectMultIs(Bfd::BfdMultiplier detectMult);
  void handleComputeTxInterval();
  void handleComputeDetectTime();
  void handlePollSequence(bool force);
  void holdFinalsOfARiskyPoll(bool wasPolling);
  void handleRemotePoll();
  void handleRemoteFinal();

  // AsyncSessionUpdates.cpp: when the engine is programmed.
  void handleUpdateTxAndSendImmediately();
  void handleUpdateRxDelayed();
  void handleUpdateRxImmediate();
  void handleDelayedUpdateRx();
  void finishSync() override;
  void cancelUpdates();
  void handleTxPeriodic();
  void handleDelayedCeaseTx();
  bool waitingToBeAddressed() const;
  bool periodicTxAllowed() const;
  void updatePeriodicTx();
  void sendTxImmediately(bool poll, bool final);
  // The frame would tell the neighbour a state or a diagnostic other than the engine has sent.
  bool saysNews() const;

  // AsyncSessionRequests.cpp: what it is programmed with.
  Bfd::BfdHeader controlHeader(bool poll, bool final) const;
  Bfd::TxSetPacketEntry txSetPacketEntry(Bfd::BfdHeader header) const;
  Bfd::BfdInterval advertisedMinTxInterval() const;
  Bfd::RxSetSessionEntry rxSetSessionEntry() const;
  U8 detectTimeMultiplier() const;
  bool maySend(BfdMsgType type) const;
  bool sendFrame(Bfd::TxSetPacketEntry const& entry);
  void sendFrameDelete(U32 header);
  void setKernelMirrorMsgTx(Bfd::TxSetPacketEntry const& entry);
  void setKernelMirrorMsgRx(Bfd::RxSetSessionEntry const& entry);
  void sendTxSetPacket();
  // In the frame that the engine holds.
  Bfd::OperState sentState() const;
  void sendTxDeletePacket();
  void sendOobTxPacket(bool poll, bool final);
  void sendRxSetSession();
  void sendRxDeleteSession();

  // AsyncSessionTeardown.cpp: failure, the AdminDown hold and removal.
  void sessionPathDown();
  void handleInitDetection();
  Zem::Seconds initDetectionTime() const;
  void handleInitDetectionExpired();
  void handleInitDetectionAnswered();
  void handleLocalStateChange();
  bool downByRemoteAdminDown() const;
  void startAdminDownHold();
  void handleDelayedSessionCleanup();
  void cleanupSession();

  // AsyncSessionHistory.cpp: what the operator can look up afterwards.
  Bfd::OperInfo operInfo() const;
  void operInfoIs(Bfd::OperInfo info);
  void initializeOperInfo();
  void handleOperInfo();
  void handleOperInfoLocalDiag();
  void askForCounters();
  void createPendingHistoryEntry(Bfd::HistoryEvent event);

  // The pace of a session that is not Up (RFC 5880 6.8.3).
  static constexpr Bfd::BfdInterval defaultMinTxInterval = 1000;

  Zem::Ptr<Bfd::PeerOperInfo> const peerOperInfo_;
  Zem::Ptr<Bfd::KernelMirrorMsg> const kernelMirrorMsg_;
  Zem::Ptr<BfdPacketsManager> pktMgr_;

  ZemAsyncPeerStatus asyncPeerStatus_{this, peerStatus()};
  ZemIpIntfStatusLocal ipIntfStatusLocal_{this};
  ZemIp6IntfStatusLocal ip6IntfStatusLocal_{this};

  Zem::Timer delayedCeaseTx_{this, timerWheel(), [this] { handleDelayedCeaseTx(); }};
  Zem::Timer delayedUpdateTx_{this, timerWheel(), [this] { handleDelayedUpdateTx(); }};
  Zem::Timer delayedUpdateRx_{this, timerWheel(), [this] { handleDelayedUpdateRx(); }};
  Zem::Timer delayedSessionCleanupTimer_{this, timerWheel(),
                                         [this] { handleDelayedSessionCleanup(); }};
  // The engine times out only a session that is Up; this one times out a session in Init.
  Zem::Timer initDetectionTimer_{this, timerWheel(), [this] { handleInitDetectionExpired(); }};

  DebugCounts debugCounts_;

  // The values in force. The peer status holds those advertised, which a Final puts in force.
  Bfd::BfdInterval desiredMinTxInterval_;
  Bfd::BfdInterval requiredMinRxInterval_;
  Bfd::BfdMultiplier detectMult_{};
  // When our packets began to carry what a Final that counts must answer.
  Zem::Seconds supersededAt_ = -std::numeric_limits<Zem::Seconds>::infinity();
  // When a Poll began whose Final slows us down or shortens the detection time.
  Zem::Seconds pollBegunAt_ = -std::numeric_limits<Zem::Seconds>::infinity();
  Zem::Seconds proposedAt_ = 0; // when the engine was handed the intervals that we advertise
  Zem::Seconds framedAt_ = 0;   // and its last frame
  std::optional<U32> finalsCountAfter_;  // the request whose answer a counting Final must follow
  std::optional<U32> initExpiryRequest_; // the first question of an expired Init, until answered

  // The engine's detection timer, as it replays it before the session's packet.
  struct Detection {
    Bfd::BfdInterval interval;
    Bfd::BfdMultiplier multiplier;
  };
  std::optional<Detection> engineDetection_;
  // A member's packet and pace, replayed on its port's channel before its timer.
  std::optional<std::pair<std::optional<BfdPkt>, Bfd::BfdInterval>> replayedBeforeTimer_;

  bool initialized_ = false;
  // Stored short of Up, and unchanged since: the engine may be further on.
  bool behindSinceStart_ = peerStatus()->status() == Bfd::OperState::down ||
                           peerStatus()->status() == Bfd::OperState::init;
  // Stored AdminDown, and unchanged since.
  bool storedAdminDown_ = peerStatus()->status() == Bfd::OperState::adminDown;
  bool txImmediate_ = false;
  bool noPeriodic_ = false;
  bool deleteSession_ = false;
  // What the neighbour requires was taken from the engine's pace, and it has not said yet.
  bool requirementAssumed_ = false;
  // The detection time was taken from the engine's, and the neighbour has not said its own yet.
  bool detectTimeAssumed_ = false;
  // The engine's frame advertises other intervals than we do, for ours could not be framed.
  bool proposalUnframed_ = false;
  // The engine replayed a frame of it during the sync.
  bool replayed_ = false;
  // What the replayed frame said, where it held a control packet, until the first update after the
  // sync has framed the session again.
  std::optional<Bfd::BfdHeader> replayedHeader_;
};

Zem::Ptr<AsyncSessionSm>
asyncSessionSmFactory(SessionSm::Inputs const& inputs,
                      Zem::Ptr<Tumo::TimerWheel const> const& timerWheel,
                      Zem::Ptr<Bfd::PeerOperInfo> const& peerOperInfo,
                      Zem::Ptr<Bfd::KernelMirrorMsg> const& kernelMirrorMsg);

} // namespace Vigil
