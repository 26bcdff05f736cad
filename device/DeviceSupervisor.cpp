/*
 * Runs the scan, connect, validate and stream sequence against an OrvaneInterface and mirrors what
 * the device reports into an IDeviceSupervisorSink. startScan and scanPort route notifications to
 * startupCallback and ask for a probe. Interrogate results then walk _scanList one port at a time
 * through interrogateNext until a port answers and connect is requested. After NotifyConnect, each
 * heartbeat runs checkFrameRate and then checkGain, and each check sends one correction when a
 * value is off. Once both values match and start() is accepted, the subscription switches to
 * normalCallback, which drives the LEDs, voltage, gain and control displays. _notificationShown
 * gates all progress-dialog updates, and _shownGain is the gain the gain buttons step from.
 */
#include "device/DeviceSupervisor.h"

#include "device/DisconnectType.h"
#include "device/OrvaneInterface.h"
#include "device/OrvaneMessage.h"
#include "device/OrvaneNotificationType.h"
#include "device/OrvaneScanPhase.h"
#include "wyr/windows/logging/Log.h"
#include "wyr/windows/system/TextFormat.h"

#include <algorithm>

namespace device {

using wyr::windows::logging::log;
using wyr::windows::logging::LogVerbosity;
using wyr::windows::system::ERROR_DEVICE_NOT_CONNECTED;
using wyr::windows::system::ERROR_SUCCESS;
using wyr::windows::system::ErrorCode;
using wyr::windows::system::formatText;
using Icon = IDeviceSupervisorSink::AlertIcon;

namespace {

// Texts handed to the sink's error, notification and alert displays; several are shared by more
// than one failure path below.
constexpr const wchar_t* NoPortsError = L"No serial ports found!";
constexpr const wchar_t* InterrogateError = L"Failed to interrogate port(s).";
constexpr const wchar_t* NotFoundError = L"Failed to find a Orvane.";
constexpr const wchar_t* ResetError = L"Failed to perform reset.";
constexpr const wchar_t* ValidatingText = L"Validating Orvane settings.";
constexpr const wchar_t* DisconnectedAlert = L"Disconnected.";
constexpr const wchar_t* WatchDogAlert = L"Unable to communication with Orvane X1!";

// Both callbacks call this only after checking that header->type is non-null, so the dereference
// here relies on that check.
void logNotification(const char* context, const tagNMORVANEHDR& header) {
    log(LogVerbosity::DebugLevel4, context, L"OrvaneNotification Message Id [%llu], type [%d][%ls]",
        static_cast<unsigned long long>(header.id), header.type->value(), header.type->name().c_str());
}

} // namespace

// _gains and _voltage are built from _settings, so _settings must be constructed first; the member
// declaration order in the class decides that, not the order written here.
DeviceSupervisor::DeviceSupervisor(OrvaneInterface& device, const wyr::windows::config::ConfigMgr& config,
                                   IDeviceSupervisorSink& sink)
    : _device(device), _settings(config, device.name()), _sink(sink), _gains(_settings.gainSettings()),
      _voltage(_settings.voltageSamples(), _settings.voltageVariation()) {}

DeviceSupervisor::~DeviceSupervisor() = default;

// Callers disconnect the current _subscription before calling either subscribe method, so that one
// callback at a time handles device notifications.
void DeviceSupervisor::subscribeStartup() {
    _subscription = _device.subscribe([this](const tagNMORVANEHDR* header) { startupCallback(header); });
}

void DeviceSupervisor::subscribeNormal() {
    _subscription = _device.subscribe([this](const tagNMORVANEHDR* header) { normalCallback(header); });
}

// ---- Scanning ------------------------------------------------------------

ErrorCode DeviceSupervisor::startScan(std::vector<SerialPortEntry> ports) {
    _sink.clearDisplays();
    // The stable sort makes the scan probe ports in ascending number order, for example 5, 3, 7
    // becomes 3, 5, 7, and entries with equal numbers keep their given order.
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return a.portNumber < b.portNumber;
    });
    _scanList = std::move(ports);
    // With nothing to scan, no request is sent and the auto-connect control keeps its current
    // state.
    if (_scanList.empty()) {
        _sink.showError(NoPortsError);
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // Auto-connect stays disabled for the whole scan; it is enabled again here on a refused
    // request, or later by scanFailed or a failed connect.
    _sink.enableAutoConnect(false);
    _subscription.disconnect();
    subscribeStartup();
    // Port 0 with scanArg 0 is the begin request: OrvaneImpl::onInterrogatePort answers it with
    // NotifyScanBegin without probing, and onInterrogate then takes the first port from _scanList.
    const ErrorCode result = _device.interrogatePort(0, 0);
    if (result != ERROR_SUCCESS) {
        _sink.enableAutoConnect(true);
        _sink.showError(InterrogateError);
        return result;
    }
    _state = State::Scanning;
    return result;
}

// Probes one port: the cleared list means a failed probe ends in scanFailed(NotFoundError), and
// scanArg -1 marks the single-port case for onInterrogate.
ErrorCode DeviceSupervisor::scanPort(std::int32_t port) {
    _sink.clearDisplays();
    _sink.enableAutoConnect(false);
    _scanList.clear();
    _subscription.disconnect();
    subscribeStartup();
    const ErrorCode result = _device.interrogatePort(port, -1);
    if (result != ERROR_SUCCESS) {
        // Nothing will report back, so the button must not stay disabled.
        _sink.enableAutoConnect(true);
        _sink.showError(InterrogateError);
        return result;
    }
    _state = State::Scanning;
    return result;
}

void DeviceSupervisor::startupCallback(const tagNMORVANEHDR* header) {
    if (header == nullptr || header->type == nullptr) {
        return;
    }
    logNotification("DeviceSupervisor::startupCallback", *header);
    const OrvaneNotificationType& type = *header->type;
    // OrvaneNotification::as yields non-null only for the matching record kind, so interrogate and
    // connect records are handled before the type-based cases.
    if (const auto* interrogate = OrvaneNotification::as<OrvaneInterrogateNotification>(header)) {
        onInterrogate(*interrogate);
    } else if (const auto* connect = OrvaneNotification::as<OrvaneConnectNotification>(header)) {
        onConnect(*connect);
    } else if (type == OrvaneNotificationType::NotifyHeartbeat) {
        // Acknowledgements are not validated, and neither is a heartbeat that came
        // before the connection was confirmed.
        if (_connectionMarker) {
            onValidationHeartbeat();
            // The frame-rate pane follows the device during validation too.
            _sink.refresh();
        }
    } else if (type == OrvaneNotificationType::NotifyCommandFailure) {
        // Shows a warning only; validation continues, and the next heartbeat runs the checks
        // again.
        commandFailed(header);
    } else if (type == OrvaneNotificationType::NotifyDisconnect && _connectionMarker) {
        // The link went down during validation: leave the progress dialog and the
        // connection marker no older than the link. While scanning, a port that
        // hangs up is one more port without a device; its probe result follows.
        closeNotification();
        _sink.showAlert(Icon::Information, DisconnectedAlert);
        showDisconnected();
        // Disconnect too came on with the connection.
        updateControls();
    }
}

void DeviceSupervisor::onInterrogate(const OrvaneInterrogateNotification& record) {
    if (record.phase == nullptr) {
        return;
    }
    const OrvaneScanPhase& phase = *record.phase;
    if (phase == OrvaneScanPhase::NotifyScanBegin) {
        _state = State::Scanning;
        _notificationShown = true;
        _sink.showNotification(L"Scanning ports. Please wait...");
        // The begin record carries scanArg 0, so the first probe goes out with 1; each failed
        // result passes its own scanArg + 1, so the argument counts probes 1, 2, 3 and so on.
        interrogateNext(record.scanArg + 1);
    } else if (phase == OrvaneScanPhase::NotifyScanPort) {
        _state = State::Scanning;
        // A single-port scan gets no NotifyScanBegin, so the progress dialog is switched on here
        // when its first port record arrives.
        if (record.scanArg == -1) {
            _notificationShown = true;
        }
        notificationText(formatText(L"Interrogating port...\"\\.\\COM%d\".", record.port));
    } else if (phase == OrvaneScanPhase::NotifyScanResult) {
        // On success the remaining entries of _scanList are not probed; connect uses the port the
        // probe left open.
        if (record.result == ERROR_SUCCESS) {
            _state = State::Connecting;
            notificationText(formatText(L"Connecting to a Orvane found on port \"\\.\\COM%d\"", record.port));
            if (_device.connect(record.port) != ERROR_SUCCESS) {
                // No NotifyConnect will follow.
                closeNotification();
                _state = State::Idle;
                _sink.showError(
                    formatText(L"Failed to connect to the Orvane on port \"\\.\\COM%d\"", record.port));
                // Auto-connect is offered again only if the port was closed after the failure.
                _sink.enableAutoConnect(!_device.isOpen());
            }
        } else {
            // For a single-port scan this passes -1 + 1 = 0, finds the list empty and ends in
            // scanFailed(NotFoundError).
            notificationText(formatText(L"No Orvane found on port...\\\\.\\COM%d!", record.port));
            interrogateNext(record.scanArg + 1);
        }
    }
}

// Removes the front port before asking for it, so each port is probed at most once per scan;
// returns false after scanFailed has already reset the view.
bool DeviceSupervisor::interrogateNext(std::int32_t scanArg) {
    if (_scanList.empty()) {
        scanFailed(NotFoundError);
        return false;
    }
    const std::int32_t port = _scanList.front().portNumber;
    _scanList.erase(_scanList.begin());
    if (_device.interrogatePort(port, scanArg) != ERROR_SUCCESS) {
        // No result will come back for this port, so the scan ends here.
        _scanList.clear();
        scanFailed(InterrogateError);
        return false;
    }
    return true;
}

void DeviceSupervisor::scanFailed(const wchar_t* error) {
    _state = State::Idle;
    closeNotification();
    _sink.showError(error);
    _sink.rebuildPortMenu();
    _sink.enableAutoConnect(true);
}

// _connectionMarker set here is what lets startupCallback act on heartbeats and disconnects;
// showDisconnected clears it again.
void DeviceSupervisor::onConnect(const OrvaneConnectNotification& record) {
    if (record.result != ERROR_SUCCESS) {
        _state = State::Idle;
        closeNotification();
        _sink.showError(formatText(L"Failed to connect to the Orvane on port \"\\.\\COM%d\"", record.port));
        // The link closed the port again, so another scan may start.
        _sink.enableAutoConnect(!_device.isOpen());
        return;
    }
    _state = State::Validating;
    _connectionMarker = true;
    _sink.connected(record.port);
}

void DeviceSupervisor::onValidationHeartbeat() {
    // A correction not yet acknowledged may already show in this heartbeat, but
    // the link would drop the start: validate at the next one.
    if (_device.commandPending()) {
        return;
    }
    notificationText(ValidatingText);
    log(LogVerbosity::AppSpecific1, "DeviceSupervisor::startupCallback", ValidatingText);
    // The short-circuit checks gain only once the frame rate matches, so at most one correction is
    // sent per heartbeat; e.g. a wrong rate sends setFrameRate, and gain is checked on a later
    // heartbeat after the rate is confirmed.
    if (!checkFrameRate() || !checkGain()) {
        return;
    }
    if (const ErrorCode result = _device.start(); result != ERROR_SUCCESS) {
        // Not sent: still validating, the next heartbeat tries again.
        log(LogVerbosity::Warning, "DeviceSupervisor::startupCallback",
            L"Streaming could not be started [%d]; validating again at the next heartbeat.", result);
        return;
    }
    // startupCallback is detached before normalCallback is attached, so a notification is not
    // handled as both validation and streaming.
    _subscription.disconnect();
    subscribeNormal();
    closeNotification();
    _state = State::Streaming;
    _sink.streamingStarted();
}

void DeviceSupervisor::notificationText(const std::wstring& text) {
    // Progress text is shown only while the dialog is open, so late scan records do not reopen it.
    if (_notificationShown) {
        _sink.showNotification(text);
    }
}

void DeviceSupervisor::closeNotification() {
    // Calling this twice closes the dialog once; later calls do nothing.
    if (_notificationShown) {
        _notificationShown = false;
        _sink.closeNotification();
    }
}

void DeviceSupervisor::commandFailed(const tagNMORVANEHDR* header) {
    const auto* failure = OrvaneNotification::as<OrvaneCommandFailureNotification>(header);
    // The command name is empty when the record is not a command-failure record or names no
    // command.
    const std::wstring name =
        failure != nullptr && failure->command != nullptr ? failure->command->name() : L"";
    _sink.showAlert(Icon::Warning, formatText(L"[%ls] command failed!", name.c_str()));
}

// ---- Validation ----------------------------------------------------------

bool DeviceSupervisor::checkFrameRate() {
    const OrvaneDeviceState state = _device.deviceState();
    const std::uint32_t rate = _settings.targetFrameRate();
    // Any difference from the configured rate, however small, sends setFrameRate; the send result
    // is not checked, and the next heartbeat checks the rate again.
    if (rate == state.frameRate) {
        return true;
    }
    log(LogVerbosity::Warning, "DeviceSupervisor::checkFrameRate",
        L"Frame rate out of tolerance - Adjusting frame rate from %u to %u",
        static_cast<unsigned>(state.frameRate), static_cast<unsigned>(rate));
    _device.setFrameRate(rate);
    return false;
}

bool DeviceSupervisor::checkGain() {
    const OrvaneDeviceState state = _device.deviceState();
    // An empty optional means the gain is accepted, either because it is in the list or because
    // adjusted has no replacement for it.
    const auto adjusted = _gains.contains(state.gain) ? std::nullopt : _gains.adjusted(state.gain);
    if (!adjusted) {
        return true;
    }
    log(LogVerbosity::Warning, "DeviceSupervisor::checkGain",
        L"Gain out of tolerance - Adjusting gain from %u to %u", static_cast<unsigned>(state.gain),
        static_cast<unsigned>(*adjusted));
    _device.setGain(static_cast<std::uint32_t>(*adjusted));
    // The display moves to the corrected gain before the device confirms it.
    showShownGain(*adjusted);
    return false;
}

// ---- Normal operation ----------------------------------------------------

void DeviceSupervisor::normalCallback(const tagNMORVANEHDR* header) {
    if (header == nullptr || header->type == nullptr) {
        return;
    }
    logNotification("DeviceSupervisor::normalCallback", *header);
    const OrvaneNotificationType& type = *header->type;
    if (const auto* report = OrvaneNotification::as<OrvaneStateNotification>(header)) {
        // Acknowledgements set the LED to 1, and other state records alternate it: 1 gives 2, 2
        // gives 1, and 0 or 3 give 2.
        if (type == OrvaneNotificationType::NotifyAcknowledge) {
            _deviceLed = 1;
        } else {
            _deviceLed = _deviceLed == 2 ? 1 : 2;
        }
        _sink.showDeviceLed(_deviceLed);
        showDeviceState(report->state);
    } else if (type == OrvaneNotificationType::NotifyDisconnect) {
        showDisconnected();
        _sink.showAlert(Icon::Information, DisconnectedAlert);
    } else if (type == OrvaneNotificationType::NotifyWatchDog) {
        // LED value 3 stays until the next state record resets the alternation.
        _deviceLed = 3;
        _sink.showDeviceLed(_deviceLed);
        _sink.showAlert(Icon::Warning, WatchDogAlert);
    } else if (type == OrvaneNotificationType::NotifyCommandFailure) {
        commandFailed(header);
    }
    // Runs after every notification, including types not handled above, so the controls follow the
    // port's open state.
    updateControls();
}

void DeviceSupervisor::showDeviceState(const OrvaneDeviceState& state) {
    _antennaLed = state.antennaDisconnected() ? 2 : 1;
    _sink.showAntennaLed(_antennaLed);

    // The fluctuation alert is raised before the new voltage text is shown, and the voltage look
    // is pushed to the sink only when the outcome reports a change.
    const VoltageSupervisor::Outcome voltage =
        _voltage.add(state.voltage, _settings.inputVoltageMin(), _settings.inputVoltageMax());
    if (voltage.fluctuation) {
        _sink.showAlert(Icon::Warning, VoltageSupervisor::FluctuationAlert);
    }
    _sink.showVoltage(voltage.text);
    if (voltage.alarm != nullptr) {
        _sink.showAlert(Icon::Warning, voltage.alarm);
    }
    if (voltage.lookChanged) {
        _sink.showVoltageLook(voltage.look);
    }

    // The decibel text is derived from _shownGain, which showShownGain has just brought up to
    // date.
    showShownGain(state.gain);
    _sink.showDecibels(GainList::decibelsText(_shownGain));
}

void DeviceSupervisor::showShownGain(std::int32_t gain) {
    // The sink hears about a gain only when it differs from the cached one; gainDown and gainUp
    // step from this cached value.
    if (gain != _shownGain) {
        _shownGain = gain;
        _sink.showGain(gain);
    }
}

void DeviceSupervisor::showDisconnected() {
    _state = State::Idle;
    showShownGain(ShownGainAtRest);
    _sink.showDecibels(IdleText);
    _deviceLed = 0;
    _antennaLed = 0;
    _sink.showDeviceLed(0);
    _sink.showAntennaLed(0);
    _voltage.reset();
    _sink.showVoltage(VoltageSupervisor::IdleText);
    _sink.showVoltageLook(VoltageSupervisor::Look::Idle);
    // Clearing the marker makes startupCallback ignore heartbeats and disconnects until the next
    // successful NotifyConnect.
    _connectionMarker = false;
    _sink.rebuildPortMenu();
}

void DeviceSupervisor::updateControls() {
    const bool open = _device.isOpen();
    _sink.enableAutoConnect(!open);
    _sink.enableDisconnect(open);
    // With the port closed, a default-constructed Steps decides the gain buttons, and the device
    // state is not read.
    const GainList::Steps steps = open ? _gains.steps(_device.deviceState().gain) : GainList::Steps{};
    _sink.enableGainButtons(steps.down, steps.up);
    _sink.refresh();
}

// ---- User commands -------------------------------------------------------

ErrorCode DeviceSupervisor::disconnect() {
    // A Normal disconnect makes OrvaneImpl::onDisconnect reset the device before closing the port;
    // the reason is 0 in that case.
    const std::uint32_t reason = 0;
    return _device.disconnect(DisconnectType::Normal, reason);
}

ErrorCode DeviceSupervisor::resetDevice() {
    const ErrorCode result = _device.resetDevice();
    if (result != ERROR_SUCCESS) {
        _sink.showError(ResetError);
    }
    return result;
}

bool DeviceSupervisor::gainDown() {
    // Steps from the displayed gain, not from the device's reported gain; returns whether a step
    // existed, and setGain's result is not checked.
    const auto gain = _gains.stepDown(_shownGain);
    if (gain) {
        _device.setGain(static_cast<std::uint32_t>(*gain));
    }
    return gain.has_value();
}

bool DeviceSupervisor::gainUp() {
    const auto gain = _gains.stepUp(_shownGain);
    if (gain) {
        _device.setGain(static_cast<std::uint32_t>(*gain));
    }
    return gain.has_value();
}

void DeviceSupervisor::resetView() {
    _sink.clearDisplays();
    closeNotification();
    _scanList.clear();
    // The display is reset to rest before resubscribing, so the startup callback starts with no
    // connection marker.
    showDisconnected();
    _subscription.disconnect();
    subscribeStartup();
    updateControls();
}

std::wstring DeviceSupervisor::frameRateText() const {
    const double measured = _device.deviceState().measuredFrameRate;
    // Shows "---" unless the port is open and a positive measured rate has been reported.
    if (_device.isOpen() && measured > 0.0) {
        return formatText(L"%.1f fps", measured);
    }
    return L"---";
}

} // namespace device
