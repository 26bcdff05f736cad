/*
 * Builds the device page: the live output above a resizable lower pane with the connection
 * buttons, state indicators, gain controls and history. It owns a DeviceSupervisor that is handed
 * the view itself. Button clicks and port-menu choices go to the supervisor as commands, and the
 * methods in the lower section set widget state from the values passed to them, some also emitting
 * refreshed. The supervisor is created before build() runs and destroyed first in the destructor.
 * The port menu is filled on the first show and refilled by its Rescan item.
 */
#include "app/OrvaneView.h"

#include "app/GainIndicatorCtrl.h"
#include "app/HistoryWnd.h"
#include "app/OrvaneOutputWnd.h"
#include "controls/DesktopAlertMgr.h"
#include "controls/LedCtrl.h"
#include "controls/SegmentDisplayCtrl.h"
#include "device/OrvaneInterface.h"
#include "device/SerialPortEnumerator.h"
#include "wyr/windows/config/ConfigMgr.h"
#include "wyr/windows/ui/NotificationDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace app {

using controls::LedCtrl;
using controls::SegmentDisplayCtrl;

namespace {

// Lists the ports present, ordered by number, one entry per number. stable_sort keeps enumeration
// order among equal numbers, so unique keeps the first enumerated entry of each: 3, 1, 3 becomes
// 1, 3, 3 and then 1, 3. It enumerates afresh on each call, so each scan and menu rebuild sees the
// ports of that moment.
std::vector<device::SerialPortEntry> presentPorts() {
    std::vector<device::SerialPortEntry> ports;
    device::SerialPortEnumerator().enumeratePorts(ports);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto& a, const auto& b) { return a.portNumber < b.portNumber; });
    // A kernel device may be listed under its link's number too; one item each.
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const auto& a, const auto& b) { return a.portNumber == b.portNumber; }),
                ports.end());
    return ports;
}

// Idle, and any value outside the listed cases, falls through to the Idle look.
SegmentDisplayCtrl::Look lookOf(device::VoltageSupervisor::Look look) {
    switch (look) {
    case device::VoltageSupervisor::Look::InRange:
        return SegmentDisplayCtrl::Look::InRange;
    case device::VoltageSupervisor::Look::Alarm:
        return SegmentDisplayCtrl::Look::Alarm;
    case device::VoltageSupervisor::Look::Idle:
        break;
    }
    return SegmentDisplayCtrl::Look::Idle;
}

// A caption for the state grid, right-aligned so it sits against its indicator in the next column.
QLabel* label(const QString& text, QWidget* parent) {
    auto* item = new QLabel(text, parent);
    item->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

// The supervisor exists before build(), which reads its shown gain; it receives this view while
// the view is still being constructed.
OrvaneView::OrvaneView(device::OrvaneInterface& device, QWidget* parent)
    : QWidget(parent), _device(device), _supervisor(std::make_unique<device::DeviceSupervisor>(
                                            device, wyr::windows::config::ConfigMgr::instance(), *this)) {
    setObjectName(QStringLiteral("OrvaneView"));
    build();
}

OrvaneView::~OrvaneView() {
    // No notification may reach a half-destroyed view.
    _supervisor.reset();
    // Deleting null does nothing; deleting the dialog here also removes it from the view's
    // children, so QWidget's destructor does not delete it a second time.
    delete _notification;
}

void OrvaneView::build() {
    // The children are parented to the view or to another of its widgets, so Qt deletes them with
    // it; the kept pointers serve the show and enable methods.
    _output = new OrvaneOutputWnd(this);
    _output->setObjectName(QStringLiteral("outputWnd"));
    _history = new HistoryWnd(this);
    // The history is attached before any connection exists; resetView attaches it again.
    _history->attach(_device);
    _history->setObjectName(QStringLiteral("historyWnd"));
    _gainIndicator = new GainIndicatorCtrl(this);
    _gainIndicator->setObjectName(QStringLiteral("gainIndicator"));
    _gainIndicator->setFixedSize(96, 96);
    _gainIndicator->update(_supervisor->shownGain());

    _autoConnect = new QToolButton(this);
    _autoConnect->setObjectName(QStringLiteral("autoConnect"));
    _autoConnect->setText(QStringLiteral("Auto Connect"));
    // With MenuButtonPopup, a click on the main part emits clicked and starts a scan, while the
    // arrow opens the port menu.
    _autoConnect->setPopupMode(QToolButton::MenuButtonPopup);
    _autoConnect->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _autoConnect->setMinimumWidth(120);
    _portMenu = new QMenu(_autoConnect);
    _portMenu->setObjectName(QStringLiteral("portMenu"));
    _autoConnect->setMenu(_portMenu);
    connect(_autoConnect, &QToolButton::clicked, this, &OrvaneView::autoConnect);

    _disconnect = new QPushButton(QStringLiteral("Disconnect"), this);
    _disconnect->setObjectName(QStringLiteral("disconnect"));
    // Disconnect and both gain buttons start disabled; enableDisconnect and enableGainButtons turn
    // them on.
    _disconnect->setEnabled(false);
    connect(_disconnect, &QPushButton::clicked, this, &OrvaneView::disconnectDevice);

    _gainDown = new QPushButton(QStringLiteral("˅"), this);
    _gainDown->setObjectName(QStringLiteral("gainDown"));
    _gainDown->setAccessibleName(QStringLiteral("Gain down"));
    _gainDown->setEnabled(false);
    _gainDown->setFixedWidth(32);
    connect(_gainDown, &QPushButton::clicked, this, &OrvaneView::gainDown);
    _gainUp = new QPushButton(QStringLiteral("˄"), this);
    _gainUp->setObjectName(QStringLiteral("gainUp"));
    _gainUp->setAccessibleName(QStringLiteral("Gain up"));
    _gainUp->setEnabled(false);
    _gainUp->setFixedWidth(32);
    connect(_gainUp, &QPushButton::clicked, this, &OrvaneView::gainUp);
    // The arrowheads are small in most fonts.
    for (QPushButton* button : {_gainDown, _gainUp}) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 1.6);
        font.setBold(true);
        button->setFont(font);
    }
    _decibels = new QLabel(QString::fromWCharArray(device::DeviceSupervisor::IdleText), this);
    _decibels->setObjectName(QStringLiteral("decibels"));
    _decibels->setAccessibleName(QStringLiteral("Gain in dB"));
    _decibels->setAlignment(Qt::AlignCenter);
    // Sized to the text "000.0 dB", so a shorter value does not narrow the label and shift the
    // gain buttons beside it.
    _decibels->setMinimumWidth(_decibels->fontMetrics().horizontalAdvance(QStringLiteral("000.0 dB")));

    _deviceLed = new LedCtrl(LedCtrl::Kind::Device, this);
    _deviceLed->setObjectName(QStringLiteral("deviceLed"));
    _deviceLed->setAccessibleName(QStringLiteral("ORVANE State"));
    _antennaLed = new LedCtrl(LedCtrl::Kind::Antenna, this);
    _antennaLed->setObjectName(QStringLiteral("antennaLed"));
    _antennaLed->setAccessibleName(QStringLiteral("Antenna State"));
    _voltage = new SegmentDisplayCtrl(this);
    _voltage->setObjectName(QStringLiteral("voltage"));
    _voltage->setAccessibleName(QStringLiteral("Input Voltage"));
    _voltage->setText(QString::fromWCharArray(device::VoltageSupervisor::IdleText));

    auto* connection = new QVBoxLayout;
    connection->addWidget(_autoConnect);
    connection->addWidget(_disconnect);
    connection->addStretch();

    auto* state = new QGridLayout;
    state->addWidget(label(QStringLiteral("ORVANE State:"), this), 0, 0);
    state->addWidget(_deviceLed, 0, 1, Qt::AlignLeft);
    state->addWidget(label(QStringLiteral("Antenna State:"), this), 1, 0);
    state->addWidget(_antennaLed, 1, 1, Qt::AlignLeft);
    state->addWidget(label(QStringLiteral("Input Voltage:"), this), 2, 0);
    state->addWidget(_voltage, 2, 1, Qt::AlignLeft);

    auto* steps = new QHBoxLayout;
    steps->addWidget(_gainDown);
    steps->addWidget(_decibels);
    steps->addWidget(_gainUp);
    auto* gain = new QVBoxLayout;
    gain->addWidget(_gainIndicator, 0, Qt::AlignHCenter);
    gain->addLayout(steps);

    // Connection buttons on the left, the state grid after a 24-pixel gap, and the gain column
    // pushed to the right edge by the stretch.
    auto* controlsRow = new QHBoxLayout;
    controlsRow->addLayout(connection);
    controlsRow->addSpacing(24);
    controlsRow->addLayout(state);
    controlsRow->addStretch();
    controlsRow->addLayout(gain);

    // The live output grows with the view; the history pane may be resized.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(_output);
    auto* lower = new QWidget(split);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addLayout(controlsRow);
    lowerLayout->addWidget(_history, 1);
    split->addWidget(lower);
    // When the splitter resizes, the output takes three parts for the lower pane's one; neither
    // pane can collapse, and the output keeps at least 120 pixels of height.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    _output->setMinimumHeight(120);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(split);
}

void OrvaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ports are enumerated on the first show rather than at construction; later lists come from
    // Rescan.
    if (!_shownOnce) {
        _shownOnce = true;
        rebuildPortMenu();
    }
}

// ---- Commands ------------------------------------------------------------

void OrvaneView::autoConnect() {
    // A call made while the button is disabled starts no scan.
    if (!_autoConnect->isEnabled()) {
        return;
    }
    _supervisor->startScan(presentPorts());
}

void OrvaneView::scanPort(int port) {
    _supervisor->scanPort(port);
}

void OrvaneView::disconnectDevice() {
    _supervisor->disconnect();
}

void OrvaneView::resetDevice() {
    _supervisor->resetDevice();
}

void OrvaneView::gainDown() {
    _supervisor->gainDown();
}

void OrvaneView::gainUp() {
    _supervisor->gainUp();
}

void OrvaneView::resetView() {
    // Handing the port to the bootloader dropped every device subscriber.
    _history->attach(_device);
    _supervisor->resetView();
}

bool OrvaneView::autoConnectEnabled() const {
    return _autoConnect->isEnabled();
}

void OrvaneView::rebuildPortMenu() {
    // clear() deletes the actions the menu owns, and their connections go with them.
    _portMenu->clear();
    // Items carry command ids counting up from kFirstPortCommand; once kMaxPortItems items are
    // added, further ports are left out.
    int id = kFirstPortCommand;
    for (const auto& port : presentPorts()) {
        if (id >= kFirstPortCommand + kMaxPortItems) {
            break;
        }
        QAction* item = _portMenu->addAction(QStringLiteral("COM%1").arg(port.portNumber));
        item->setData(id++);
        if (!port.description.empty()) {
            item->setToolTip(QString::fromStdWString(port.description));
        }
        connect(item, &QAction::triggered, this, [this, item] {
            // The port is the number after "COM" in the item's text.
            bool ok = false;
            // mid(3) skips the three letters, so "COM12" gives 12; text that is not a number scans
            // nothing.
            const int number = item->text().mid(3).toInt(&ok);
            if (ok) {
                scanPort(number);
            }
        });
    }
    QAction* rescan = _portMenu->addAction(QStringLiteral("Rescan"));
    rescan->setObjectName(QStringLiteral("rescan"));
    rescan->setData(kRescanCommand);
    connect(rescan, &QAction::triggered, this, &OrvaneView::rebuildPortMenu);
}

// ---- What the supervisor shows -------------------------------------------

void OrvaneView::clearDisplays() {
    _output->clear();
    _history->clear();
}

void OrvaneView::showNotification(const std::wstring& text) {
    // The dialog is created on first use and reused; a second notification replaces the text of
    // one already shown. show() does not block, unlike showError.
    if (_notification == nullptr) {
        _notification = new wyr::windows::ui::NotificationDlg(this);
        _notification->setWindowTitle(QStringLiteral("Orvane"));
    }
    _notification->setText(QString::fromStdWString(text));
    _notification->show();
}

void OrvaneView::closeNotification() {
    // Deleting rather than hiding makes the next showNotification create a fresh dialog.
    delete _notification;
    _notification = nullptr;
}

void OrvaneView::showError(const std::wstring& text) {
    // QMessageBox::critical is modal and returns only once the user dismisses it.
    QMessageBox::critical(this, QStringLiteral("Orvane"), QString::fromStdWString(text));
}

void OrvaneView::showAlert(AlertIcon icon, const std::wstring& text) {
    // Information maps to the information icon; any other AlertIcon gets the warning icon.
    controls::DesktopAlertMgr::instance().show(QString::fromStdWString(text),
                                               icon == AlertIcon::Information
                                                   ? controls::DesktopAlert::Icon::Information
                                                   : controls::DesktopAlert::Icon::Warning);
}

// The button is updated before refreshed is emitted, so a handler reading autoConnectEnabled sees
// the new state.
void OrvaneView::enableAutoConnect(bool enabled) {
    _autoConnect->setEnabled(enabled);
    // Connect follows the button.
    Q_EMIT refreshed();
}

void OrvaneView::enableDisconnect(bool enabled) {
    _disconnect->setEnabled(enabled);
}

void OrvaneView::enableGainButtons(bool down, bool up) {
    _gainDown->setEnabled(down);
    _gainUp->setEnabled(up);
}

// Subscribes the live output to the device, replacing an earlier subscription; Disconnect is
// enabled only if the device reports itself open. The port number is not used.
void OrvaneView::connected(std::int32_t /*port*/) {
    _output->subscribe(_device);
    enableDisconnect(_device.isOpen());
    Q_EMIT refreshed();
}

void OrvaneView::showDeviceLed(int state) {
    _deviceLed->setState(state);
}

void OrvaneView::showAntennaLed(int state) {
    _antennaLed->setState(state);
}

void OrvaneView::showVoltage(const std::wstring& text) {
    _voltage->setText(QString::fromStdWString(text));
}

// Through lookOf, an Idle or unlisted look shows as Idle.
void OrvaneView::showVoltageLook(device::VoltageSupervisor::Look look) {
    _voltage->setLook(lookOf(look));
}

void OrvaneView::showGain(std::int32_t gain) {
    _gainIndicator->update(gain);
}

void OrvaneView::refresh() {
    Q_EMIT refreshed();
}

void OrvaneView::showDecibels(const std::wstring& text) {
    _decibels->setText(QString::fromStdWString(text));
}

} // namespace app
