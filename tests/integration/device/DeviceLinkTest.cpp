/*
 * Integration tests that drive the Orvane device link against simulated instruments and against
 * silent pseudo-terminals, each reachable as a COMn symlink in a per-test directory named by
 * ORVANE_PORT_DIR. The fixture subscribes a recorder that copies every notification into `seen`.
 * Tests then pump the message loop with runUntil until the count of some notification type grows,
 * and check the recorded fields. SetUp sets the port directory before the link is obtained, writes
 * and validates the configuration, and subscribes before initialize so the first notifications are
 * recorded too. TearDown reverses this: disconnect and wait, unsubscribe, finalize, pump, then
 * destroy simulators and silent masters and remove the directory.
 */
#include "device/OrvaneInterface.h"
#include "device/OrvaneMessage.h"
#include "device/OrvaneScanPhase.h"
#include "sim/InstrumentSimulator.h"
#include "tests/unit/support/LogCapture.h"
#include "tests/unit/support/TempConfigHome.h"
#include "wyr/windows/config/ConfigMgr.h"
#include "wyr/windows/system/Descriptor.h"
#include "wyr/windows/system/MessageLoop.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace device;
using sim::FaultSettings;
using sim::InstrumentSettings;
using sim::InstrumentSimulator;
using wyr::windows::config::ConfigMgr;
using namespace wyr::windows::system;

namespace {

// A notification as a subscriber saw it, copied during the call.
struct Seen {
    const OrvaneNotificationType* type = nullptr;
    std::uint64_t id = 0;
    std::int32_t port = 0;
    std::uint32_t result = 0; // scan, connect, disconnect result; failure and watchdog error
    const OrvaneScanPhase* phase = nullptr;
    std::int32_t scanArg = 0;
    OrvaneDeviceState state;
    float readings[3] = {};
    const OrvaneMessage* command = nullptr;
    std::vector<std::uint8_t> bytes; // as long as the failed command's sentence

    // Dereferences `type`, so call it only on records filled by record(), which always sets it
    // from the header.
    bool is(const OrvaneNotificationType& t) const { return *type == t; }
};

// Composes into a fresh buffer and returns a copy of the result. Used both for a failed command's
// length (value 0) and for the exact bytes a test expects.
std::vector<std::uint8_t> sentenceOf(const OrvaneMessage& message, std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    return OrvaneMessage::compose(bytes, message, value);
}

// The device link against the simulated instrument on pseudo-terminals. The test
// thread is the user-interface thread: it creates the interface and pumps while
// it waits. Each test has its own port directory and settings.
class DeviceLink : public test::TempConfigHome {
protected:
    void SetUp() override {
        TempConfigHome::SetUp();
        // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's own buffer; the
        // rewritten name then becomes the port directory.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-ports-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        portDirectory = pattern;
        ::setenv("ORVANE_PORT_DIR", portDirectory.c_str(), 1);

        ASSERT_EQ(getInterface(OrvaneInterfaceId::Orvane, &link), ERROR_SUCCESS);
        link->setDefaultConfiguration(-1);
        // Short acknowledge and watchdog timeouts let the timeout tests see their failures within
        // waits of a few seconds.
        ConfigMgr::instance().setInt(L"Device.CommandAckTimeout", 1);
        ConfigMgr::instance().setInt(L"Device.WatchDogTimeout", 1);
        // validateConfiguration reports success as 0, unlike the other calls, which return
        // ERROR_SUCCESS.
        ASSERT_EQ(link->validateConfiguration(), 0);
        // Subscribing before initialize means nothing the link reports while starting is lost; the
        // connection is kept so TearDown can drop it before finalize.
        subscription = link->subscribe([this](const tagNMORVANEHDR* h) { record(h); });
        ASSERT_EQ(link->initialize(), ERROR_SUCCESS);
    }

    void TearDown() override {
        // link stays null when SetUp failed before getInterface, and then there is nothing to shut
        // down.
        if (link != nullptr) {
            if (link->isOpen()) {
                // The disconnect is only asked for; waiting up to five seconds for its
                // notification keeps finalize from running while it is still in progress. A
                // timeout here is ignored.
                const std::size_t before = count(OrvaneNotificationType::NotifyDisconnect);
                link->disconnect(DisconnectType::Normal, 0);
                runUntil([&] { return count(OrvaneNotificationType::NotifyDisconnect) > before; }, 5000);
            }
            // After this, record() is no longer called, so finalize cannot append to `seen`.
            subscription.disconnect();
            link->finalize();
            pump();
        }
        // Simulators and silent masters go only after the link has let go of their ports.
        simulators.clear();
        silent.clear();
        ::unsetenv("ORVANE_PORT_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(portDirectory, ignored);
        TempConfigHome::TearDown();
    }

    // Copies what the subscriber needs while the header is still valid. The as<> casts are tried
    // in turn; a type matching none of them keeps only type, id and port.
    void record(const tagNMORVANEHDR* h) {
        Seen s;
        s.type = h->type;
        s.id = h->id;
        s.port = h->port;
        if (const auto* i = OrvaneNotification::as<OrvaneInterrogateNotification>(h)) {
            s.phase = i->phase;
            s.scanArg = i->scanArg;
            s.result = i->result;
        } else if (const auto* c = OrvaneNotification::as<OrvaneConnectNotification>(h)) {
            s.result = c->result;
        } else if (const auto* d = OrvaneNotification::as<OrvaneDisconnectNotification>(h)) {
            s.result = d->result;
        } else if (const auto* st = OrvaneNotification::as<OrvaneStateNotification>(h)) {
            s.state = st->state;
        } else if (const auto* r = OrvaneNotification::as<OrvaneReadingNotification>(h)) {
            s.readings[0] = r->reading1;
            s.readings[1] = r->reading2;
            s.readings[2] = r->reading3;
        } else if (const auto* f = OrvaneNotification::as<OrvaneCommandFailureNotification>(h)) {
            s.result = f->error;
            s.command = f->command;
            // The notification's bytes carry no length of their own, so the length of the
            // command's sentence composed with 0 is used. The timeout test compares these bytes
            // with the sentence for 77, so both sentences must be equally long.
            const std::size_t length = sentenceOf(*f->command, 0).size();
            s.bytes.assign(f->bytes.get(), f->bytes.get() + length);
        } else if (const auto* w = OrvaneNotification::as<OrvaneWatchDogNotification>(h)) {
            s.result = w->error;
        }
        seen.push_back(std::move(s));
    }

    std::size_t count(const OrvaneNotificationType& type) const {
        std::size_t n = 0;
        for (const auto& s : seen) {
            n += s.is(type) ? 1 : 0;
        }
        return n;
    }

    // The last record of a type, after pumping until one more than `before` arrived.
    const Seen* await(const OrvaneNotificationType& type, std::size_t before, std::uint32_t timeoutMs) {
        // Returns nullptr on timeout. The pointer is into `seen`, so a later push_back may
        // invalidate it: read it before pumping again.
        if (!runUntil([&] { return count(type) > before; }, timeoutMs)) {
            return nullptr;
        }
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->is(type)) {
                return &*it;
            }
        }
        return nullptr;
    }

    // The simulator lives in a unique_ptr, so the returned reference survives later growth of
    // `simulators`. EXPECT rather than ASSERT because the function must return a reference.
    InstrumentSimulator& startSimulator(FaultSettings faults = {}, int com = 0) {
        InstrumentSettings settings;
        settings.heartbeatPeriodMs = 200;
        auto simulator = std::make_unique<InstrumentSimulator>(settings, faults);
        EXPECT_EQ(simulator->start(com), ERROR_SUCCESS);
        simulators.push_back(std::move(simulator));
        return *simulators.back();
    }

    // A port that opens but where nobody answers: a pseudo-terminal nobody reads.
    int silentPort(int com) {
        // Non-blocking master, so a test can read what was written without hanging when nothing
        // arrived.
        Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        EXPECT_TRUE(master.valid());
        // grantpt and unlockpt make the slave side openable, and ptsname_r gives its path for the
        // symlink.
        EXPECT_EQ(::grantpt(master.get()), 0);
        EXPECT_EQ(::unlockpt(master.get()), 0);
        char name[128] = {};
        EXPECT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);
        // The COMn name in the port directory is what the link opens; here it leads to the slave
        // of this pseudo-terminal.
        const auto linkPath = std::filesystem::path(portDirectory) / ("COM" + std::to_string(com));
        std::filesystem::create_symlink(name, linkPath);
        // The master is kept open but never read by the fixture, so the port opens and nothing
        // ever answers. The returned descriptor lets a test read what the link wrote.
        silent.push_back(std::move(master));
        return silent.back().get();
    }

    // Probes the port (a scan of one) and connects.
    void probeAndConnect(int com) {
        // A scan of one port reports two interrogate notifications, port then result. Waiting for
        // both and then taking the last one yields the result, e.g. scans=3 waits for 5 and
        // returns record 5.
        const std::size_t scans = count(OrvaneNotificationType::NotifyInterrogate);
        ASSERT_EQ(link->interrogatePort(com, 1), ERROR_SUCCESS);
        ASSERT_TRUE(
            runUntil([&] { return count(OrvaneNotificationType::NotifyInterrogate) >= scans + 2; }, 8000));
        const Seen* result = await(OrvaneNotificationType::NotifyInterrogate, scans + 1, 8000);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(*result->phase, OrvaneScanPhase::NotifyScanResult);
        ASSERT_EQ(result->result, ERROR_SUCCESS);

        const std::size_t connects = count(OrvaneNotificationType::NotifyConnect);
        ASSERT_EQ(link->connect(com), ERROR_SUCCESS);
        const Seen* connected = await(OrvaneNotificationType::NotifyConnect, connects, 8000);
        ASSERT_NE(connected, nullptr);
        ASSERT_EQ(connected->result, ERROR_SUCCESS);
        ASSERT_EQ(connected->port, com);
    }

    // Payloads keep the order the simulator received them in, so tests can compare exact command
    // sequences.
    static std::vector<std::string> commandsOf(const InstrumentSimulator& simulator) {
        std::vector<std::string> commands;
        for (const auto& payload : simulator.status().commands) {
            if (payload != "\x06") { // heartbeat answers
                commands.push_back(payload);
            }
        }
        return commands;
    }

    std::string portDirectory;
    OrvaneInterface* link = nullptr;
    boost::signals2::connection subscription;
    // Grows for the whole test and is never trimmed; counts and indexes into it stay meaningful
    // across waits.
    std::vector<Seen> seen;
    std::vector<std::unique_ptr<InstrumentSimulator>> simulators;
    std::vector<Descriptor> silent;
};

} // namespace

TEST_F(DeviceLink, AScanFindsTheOnePortWhereTheDeviceAnswers) {
    // Port 210 opens but stays silent, and the simulator is placed on 211; 212 is left with no
    // symlink at all.
    const int silentMaster = silentPort(210);
    InstrumentSimulator& instrument = startSimulator({}, 211);
    ASSERT_EQ(instrument.comNumber(), 211);

    // 212 has no device at all; 210 opens but stays silent; 211 answers.
    ASSERT_EQ(link->interrogatePort(0, 0), ERROR_SUCCESS);
    // Each port adds a port and a result notification, so 1 + 3 × 2 = 7 interrogate records in
    // all.
    for (const int port : {212, 210, 211}) {
        ASSERT_EQ(link->interrogatePort(port, 7), ERROR_SUCCESS);
    }
    ASSERT_TRUE(runUntil([&] { return count(OrvaneNotificationType::NotifyInterrogate) == 7; }, 20000));

    struct Step {
        const OrvaneScanPhase* phase;
        std::int32_t port;
        std::int32_t scanArg;
        std::uint32_t result;
    };
    const std::vector<Step> expected{
        {&OrvaneScanPhase::NotifyScanBegin, 0, 0, 0},
        {&OrvaneScanPhase::NotifyScanPort, 212, 7, 0},
        {&OrvaneScanPhase::NotifyScanResult, 212, 7, ERROR_BAD_DEVICE},
        {&OrvaneScanPhase::NotifyScanPort, 210, 7, 0},
        {&OrvaneScanPhase::NotifyScanResult, 210, 7, ERROR_BAD_DEVICE},
        {&OrvaneScanPhase::NotifyScanPort, 211, 7, 0},
        {&OrvaneScanPhase::NotifyScanResult, 211, 7, ERROR_SUCCESS},
    };
    // Walks only the interrogate records in arrival order, so the scan must report the ports in
    // the order they were asked.
    std::size_t step = 0;
    for (const auto& s : seen) {
        if (!s.is(OrvaneNotificationType::NotifyInterrogate)) {
            continue;
        }
        SCOPED_TRACE(step);
        ASSERT_LT(step, expected.size());
        EXPECT_EQ(s.phase, expected[step].phase);
        EXPECT_EQ(s.port, expected[step].port);
        EXPECT_EQ(s.scanArg, expected[step].scanArg);
        EXPECT_EQ(s.result, expected[step].result);
        ++step;
    }
    // A successful probe leaves the link open on the port that answered, without an explicit
    // connect.
    EXPECT_TRUE(link->isOpen());
    EXPECT_EQ(link->portNumber(), 211);

    // The silent port was asked too.
    char received[64] = {};
    // read returns -1 when nothing is waiting; the length guard turns that into an empty string
    // instead of a bad size.
    const ssize_t got = ::read(silentMaster, received, sizeof received);
    EXPECT_EQ(std::string(received, got > 0 ? static_cast<std::size_t>(got) : 0U), std::string("\x02"
                                                                                               "1\x03"
                                                                                               "31\x04\x0D"));

    const std::size_t connects = count(OrvaneNotificationType::NotifyConnect);
    ASSERT_EQ(link->connect(211), ERROR_SUCCESS);
    const Seen* connected = await(OrvaneNotificationType::NotifyConnect, connects, 8000);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->result, ERROR_SUCCESS);
    EXPECT_EQ(connected->port, 211);
    // The probe's "1" is the only command: connecting after a successful probe sent nothing more.
    EXPECT_EQ(commandsOf(instrument), std::vector<std::string>{"1"});
}

// A connection that fails has let go of its port by the time it is reported, so
// whoever reads the report may start another scan at once.
TEST_F(DeviceLink, AFailedConnectionHasLetGoOfItsPortWhenReported) {
    FaultSettings faults;
    // With this fault the probe still succeeds, but the connect that follows reports
    // ERROR_BAD_DEVICE.
    faults.heartbeatsStopAfter = 0;
    InstrumentSimulator& instrument = startSimulator(faults, 214);
    const std::size_t scans = count(OrvaneNotificationType::NotifyInterrogate);
    ASSERT_EQ(link->interrogatePort(instrument.comNumber(), -1), ERROR_SUCCESS);
    // Exactly two more interrogate records, so the last record is the scan result.
    ASSERT_TRUE(
        runUntil([&] { return count(OrvaneNotificationType::NotifyInterrogate) == scans + 2; }, 10000));
    ASSERT_EQ(seen.back().result, ERROR_SUCCESS);

    std::optional<bool> openWhenReported;
    // A second subscriber reads isOpen() while the connect notification is being delivered; the
    // scoped connection drops it at the end of the test.
    const boost::signals2::scoped_connection watch = link->subscribe([&](const tagNMORVANEHDR* h) {
        if (OrvaneNotification::as<OrvaneConnectNotification>(h) != nullptr) {
            openWhenReported = link->isOpen();
        }
    });
    const std::size_t connects = count(OrvaneNotificationType::NotifyConnect);
    ASSERT_EQ(link->connect(instrument.comNumber()), ERROR_SUCCESS);
    const Seen* connected = await(OrvaneNotificationType::NotifyConnect, connects, 8000);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->result, ERROR_BAD_DEVICE);
    ASSERT_TRUE(openWhenReported.has_value());
    EXPECT_FALSE(*openWhenReported);
    // Port number 0 means the link holds no port.
    EXPECT_EQ(link->portNumber(), 0);
}

// A port a probe left open is let go with the link, so the next start can take it.
TEST_F(DeviceLink, FinalizeLetsGoOfAPortAProbeLeftOpen) {
    InstrumentSimulator& instrument = startSimulator({}, 213);
    // A second round on the same port proves finalize released it and that the recorder's
    // subscription still delivers after initialize.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = count(OrvaneNotificationType::NotifyInterrogate);
        ASSERT_EQ(link->interrogatePort(instrument.comNumber(), -1), ERROR_SUCCESS);
        ASSERT_TRUE(
            runUntil([&] { return count(OrvaneNotificationType::NotifyInterrogate) == before + 2; }, 10000));
        EXPECT_EQ(seen.back().result, ERROR_SUCCESS);
        ASSERT_TRUE(link->isOpen());
        // finalize closes the probe's port synchronously: isOpen() is already false on the next
        // line.
        link->finalize();
        EXPECT_FALSE(link->isOpen());
        EXPECT_EQ(link->portNumber(), 0);
        ASSERT_EQ(link->initialize(), ERROR_SUCCESS);
    }
}

TEST_F(DeviceLink, CommandsGoOutAsSentencesAndEveryHeartbeatIsAnswered) {
    InstrumentSimulator& instrument = startSimulator();
    probeAndConnect(instrument.comNumber());
    test::LogCapture errors(0x0040);

    // Each command waits for its acknowledgement before the next one is sent; the timeout test
    // shows a second command is refused while one is pending.
    std::size_t acks = count(OrvaneNotificationType::NotifyAcknowledge);
    link->setFrameRate(25);
    ASSERT_NE(await(OrvaneNotificationType::NotifyAcknowledge, acks, 4000), nullptr);
    acks = count(OrvaneNotificationType::NotifyAcknowledge);
    link->setGain(50);
    ASSERT_NE(await(OrvaneNotificationType::NotifyAcknowledge, acks, 4000), nullptr);
    // "1" is the probe, then frame rate and gain; the gain goes out zero-padded to four digits.
    EXPECT_EQ(commandsOf(instrument), (std::vector<std::string>{"1", "5|25", "4|0050"}));
    EXPECT_EQ(link->deviceState().frameRate, 25);
    EXPECT_EQ(link->deviceState().gain, 50);
    EXPECT_EQ(link->deviceState().model, "X1");

    // Streaming; readings stop counting while the antenna is off.
    acks = count(OrvaneNotificationType::NotifyAcknowledge);
    link->start();
    ASSERT_NE(await(OrvaneNotificationType::NotifyAcknowledge, acks, 4000), nullptr);
    // Five readings confirm streaming started before the antenna is taken off.
    ASSERT_TRUE(runUntil([&] { return count(OrvaneNotificationType::NotifySentenceReceived) >= 5; }, 4000));
    instrument.setAntennaDisconnected(true);
    // Index of the first heartbeat reporting the antenna disconnected, or seen.size() when there
    // is none yet.
    const auto antennaOff = [this] {
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].is(OrvaneNotificationType::NotifyHeartbeat) && seen[i].state.antennaDisconnected()) {
                return i;
            }
        }
        return seen.size();
    };
    ASSERT_TRUE(runUntil([&] { return antennaOff() < seen.size(); }, 4000));
    const std::size_t off = antennaOff();
    const std::size_t readingsBefore = count(OrvaneNotificationType::NotifySentenceReceived);
    // Five more readings after the change give enough zeroed samples to check.
    ASSERT_TRUE(runUntil(
        [&] { return count(OrvaneNotificationType::NotifySentenceReceived) >= readingsBefore + 5; }, 4000));
    std::size_t zeroed = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].is(OrvaneNotificationType::NotifySentenceReceived)) {
            continue;
        }
        // Readings recorded after that heartbeat must all be zero and earlier ones must not, e.g.
        // with off=40 a reading at 39 is non-zero and one at 41 is zero.
        const bool zero =
            seen[i].readings[0] == 0.0F && seen[i].readings[1] == 0.0F && seen[i].readings[2] == 0.0F;
        EXPECT_EQ(zero, i > off) << i;
        zeroed += zero ? 1 : 0;
    }
    EXPECT_GE(zeroed, 5U);

    // Every heartbeat sent so far gets its ACK, and only one.
    const unsigned sent = instrument.status().heartbeatsSent;
    EXPECT_GE(sent, 3U);
    EXPECT_TRUE(runUntil([&] { return instrument.status().acksReceived >= sent; }, 3000));
    const auto status = instrument.status();
    // Never more acknowledgements than heartbeats, so no heartbeat was answered twice.
    EXPECT_LE(status.acksReceived, status.heartbeatsSent);
    // Waiting for an ACK's time is routine, connected or streaming.
    for (const auto& e : errors.collect()) {
        ADD_FAILURE() << std::string(e.context.begin(), e.context.end()) << ": "
                      << std::string(e.message.begin(), e.message.end());
    }
    EXPECT_EQ(count(OrvaneNotificationType::NotifyWatchDog), 0U);
    EXPECT_EQ(count(OrvaneNotificationType::NotifyCommandFailure), 0U);
}

TEST_F(DeviceLink, ASilentDeviceRaisesTheWatchDogEveryPeriod) {
    test::LogCapture log(0x0040);
    InstrumentSimulator& instrument = startSimulator();
    probeAndConnect(instrument.comNumber());
    instrument.setHeartbeats(false);
    // Two watchdog notifications show it repeats each period instead of firing once.
    ASSERT_TRUE(runUntil([&] { return count(OrvaneNotificationType::NotifyWatchDog) >= 2; }, 6000));
    for (const auto& s : seen) {
        if (s.is(OrvaneNotificationType::NotifyWatchDog)) {
            EXPECT_EQ(s.result, ERROR_TIMEOUT);
        }
    }
    EXPECT_GE(log.matching(L"Watch Dog timeout!!!").size(), 2U);

    // Heartbeats again: the watchdog goes quiet.
    instrument.setHeartbeats(true);
    const std::size_t heartbeats = count(OrvaneNotificationType::NotifyHeartbeat);
    ASSERT_NE(await(OrvaneNotificationType::NotifyHeartbeat, heartbeats, 3000), nullptr);
    // runUntil with a predicate that is never true just pumps for the given time; this pause lets
    // a watchdog already under way arrive before the baseline is taken.
    runUntil([] { return false; }, 300);
    const std::size_t raised = count(OrvaneNotificationType::NotifyWatchDog);
    // A further 2.5 s with heartbeats flowing must add no watchdog notification.
    runUntil([] { return false; }, 2500);
    EXPECT_EQ(count(OrvaneNotificationType::NotifyWatchDog), raised);
}

TEST_F(DeviceLink, AnUnacknowledgedCommandIsReportedAfterTheTimeout) {
    test::LogCapture log(0x0040);
    FaultSettings faults;
    // The simulator leaves SET_GAIN unanswered, so the first gain command waits out the
    // acknowledge timeout.
    faults.ignoreCommand = "SET_GAIN";
    InstrumentSimulator& instrument = startSimulator(faults);
    const int com = instrument.comNumber();
    probeAndConnect(com);

    link->setGain(77);
    link->setGain(78); // refused: the first is still pending
    // before=0 returns the first and only failure.
    const Seen* failure = await(OrvaneNotificationType::NotifyCommandFailure, 0, 4000);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->result, ERROR_TIMEOUT);
    EXPECT_EQ(failure->command, &OrvaneMessage::SET_GAIN);
    // The failure carries the first command's sentence, value 77; the refused 78 never went out.
    EXPECT_EQ(failure->bytes, sentenceOf(OrvaneMessage::SET_GAIN, 77));
    EXPECT_EQ(failure->port, com);
    // The refused command is logged exactly once.
    EXPECT_EQ(log.matching(L"Failed to queue command.").size(), 1U);

    // The failure cleared the way for the next command, which the device answers.
    const std::size_t acks = count(OrvaneNotificationType::NotifyAcknowledge);
    link->setGain(78);
    ASSERT_NE(await(OrvaneNotificationType::NotifyAcknowledge, acks, 4000), nullptr);
    // The device received 77 and then 78 once each; the refused call sent nothing.
    EXPECT_EQ(commandsOf(instrument), (std::vector<std::string>{"1", "4|0077", "4|0078"}));
    EXPECT_EQ(count(OrvaneNotificationType::NotifyCommandFailure), 1U);
}

TEST_F(DeviceLink, UnpluggingEndsInAnAbnormalDisconnection) {
    test::LogCapture log(0x0040);
    InstrumentSimulator& instrument = startSimulator();
    const int com = instrument.comNumber();
    probeAndConnect(com);

    // The port vanishes from the link's side without a disconnect request.
    instrument.unplug();
    const Seen* disconnected = await(OrvaneNotificationType::NotifyDisconnect, 0, 5000);
    ASSERT_NE(disconnected, nullptr);
    EXPECT_EQ(disconnected->result, ERROR_SUCCESS);
    EXPECT_EQ(disconnected->port, com);
    // The unplug is reported as an ordinary disconnect notification with ERROR_SUCCESS; only the
    // log says it was abnormal.
    EXPECT_EQ(log.matching(L"Abnormal disconnection from Orvane device! Reason [0].").size(), 1U);
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->portNumber(), 0);
    // The device state is cleared along with the port.
    EXPECT_EQ(link->deviceState().model, "");
}

TEST_F(DeviceLink, ANormalDisconnectionResetsTheDeviceAndClosesThePort) {
    InstrumentSimulator& instrument = startSimulator();
    const int com = instrument.comNumber();
    probeAndConnect(com);

    ASSERT_EQ(link->disconnect(DisconnectType::Normal, 0), ERROR_SUCCESS);
    const Seen* disconnected = await(OrvaneNotificationType::NotifyDisconnect, 0, 5000);
    ASSERT_NE(disconnected, nullptr);
    EXPECT_EQ(disconnected->result, ERROR_SUCCESS);
    EXPECT_EQ(disconnected->port, com);
    // A normal disconnect sends "7" to the device as its last command.
    EXPECT_EQ(commandsOf(instrument).back(), "7");
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->portNumber(), 0);

    // Nothing arrives from the closed port; the next notification is number 1.
    const unsigned acksAfter = instrument.status().acksReceived;
    const std::size_t before = seen.size();
    // Scan begin alone yields one notification, so exactly one record must be added.
    ASSERT_EQ(link->interrogatePort(0, 0), ERROR_SUCCESS);
    const Seen* begin = await(OrvaneNotificationType::NotifyInterrogate,
                              count(OrvaneNotificationType::NotifyInterrogate), 3000);
    ASSERT_NE(begin, nullptr);
    // Notification ids start again at 1 after the disconnect.
    EXPECT_EQ(begin->id, 1U);
    EXPECT_EQ(seen.size(), before + 1);
    // No acknowledgement reached the instrument once the port was closed.
    EXPECT_EQ(instrument.status().acksReceived, acksAfter);
}

TEST_F(DeviceLink, EnteringTheBootloaderHandsTheOpenPortOver) {
    InstrumentSimulator& instrument = startSimulator();
    probeAndConnect(instrument.comNumber());

    wyr::windows::communication::PortHandle port;
    // The open port moves into `port`; the link no longer holds it.
    ASSERT_EQ(link->enterBootloader(port), ERROR_SUCCESS);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->portNumber(), 0);
    EXPECT_TRUE(runUntil([&] { return instrument.status().inBootloader; }, 2000));
    // "Z" is the last command the device saw before entering the bootloader.
    EXPECT_EQ(commandsOf(instrument).back(), "Z");

    // Nobody is subscribed any more and the link's threads are gone.
    const std::size_t delivered = seen.size();
    // A 300 ms pump with no new record shows nothing is delivered to the recorder any more.
    runUntil([] { return false; }, 300);
    EXPECT_EQ(seen.size(), delivered);

    // The new owner closes the port; the link starts again afterwards.
    port->close();
    wyr::windows::communication::PortHandle untouched;
    // With no port open the call still succeeds and leaves the handle empty.
    EXPECT_EQ(link->enterBootloader(untouched), ERROR_SUCCESS); // no port open: nothing to hand over
    EXPECT_FALSE(untouched);
    EXPECT_EQ(link->initialize(), ERROR_SUCCESS);
    // Subscribing again is needed because the handover dropped the recorder's subscription.
    subscription = link->subscribe([this](const tagNMORVANEHDR* h) { record(h); });
    ASSERT_EQ(link->interrogatePort(0, 0), ERROR_SUCCESS);
    const Seen* begin = await(OrvaneNotificationType::NotifyInterrogate,
                              count(OrvaneNotificationType::NotifyInterrogate), 3000);
    ASSERT_NE(begin, nullptr);
    // Ids restart at 1 after the link starts again.
    EXPECT_EQ(begin->id, 1U);
}
