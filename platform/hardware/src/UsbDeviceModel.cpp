/*
 * Models a USB device as the host sees it: it answers control requests, tracks the chosen
 * configuration and alternate settings, and routes endpoint transfers to attached sources and
 * sinks. A control request goes to a registered handler first and otherwise to the built-in
 * standard requests, then into a bounded log. Selecting a configuration or interface rebuilds the
 * table of active endpoints, which decides whether a transfer is answered at all. One lock guards
 * the changing state; handlers, hooks, sources and sinks are called with it released. The private
 * answer and lookup helpers expect the caller to hold it.
 */
#include "hardware/UsbDeviceModel.h"

#include <algorithm>
#include <utility>

namespace hardware {

namespace {

inline constexpr UCHAR kStandardIn = USB_MAKE_REQUEST_TYPE(BMREQUEST_DEVICE_TO_HOST, BMREQUEST_STANDARD, 0);

// The slot of an endpoint address in the active endpoint table; none for bits 4..6 set.
std::optional<SIZE_T> endpointSlot(UCHAR address) {
  if ((address & 0x70) != 0) {
    return std::nullopt;
  }
  // The number fills bits 0 to 3 and the direction bit moves from bit 7 to bit 4, giving slots 0
  // to 31. Address 0x02 maps to slot 2 and 0x82 to slot 18, so the two directions of one number
  // stay apart.
  return (address & 0x0F) | ((address & 0x80) >> 3);
}

UCHAR lowByte(USHORT value) {
  return static_cast<UCHAR>(value & 0xFF);
}

// An empty source means there is nothing to report and stalls. A non-empty one is cut to wLength,
// so wLength 0 still gives a successful, empty answer.
ControlAnswer firstBytes(const std::vector<BYTE>& bytes, USHORT length) {
  if (bytes.empty()) {
    return ControlAnswer::stall();
  }
  return ControlAnswer::bytes({bytes.begin(), bytes.begin() + std::min<SIZE_T>(bytes.size(), length)});
}

std::vector<ConfigurationLayout> readLayouts(const DeviceDescriptors& descriptors) {
  std::vector<ConfigurationLayout> layouts;
  for (const std::vector<BYTE>& configuration : descriptors.configurations) {
    // A configuration that cannot be read is skipped. The host can still fetch its bytes by index,
    // but cannot select it, and positions in the two lists may differ.
    if (auto layout = ConfigurationLayout::read(configuration)) {
      layouts.push_back(std::move(*layout));
    }
  }
  return layouts;
}

}  // namespace

// The layouts are read from the member because the parameter has been moved from, so mDescriptors
// must be initialised before mLayouts. mConfiguration and the active endpoint table later point
// into mLayouts, which must therefore not change after construction.
UsbDeviceModel::UsbDeviceModel(DeviceDescriptors descriptors, UsbSpeed speed)
    : mDescriptors(std::move(descriptors)), mSpeed(speed), mLayouts(readLayouts(mDescriptors)) {}

void UsbDeviceModel::onControl(const ControlMatch& match, ControlHandler handler) {
  std::lock_guard lock(mLock);
  mHandlers.push_back({match, std::move(handler)});
}

ControlAnswer UsbDeviceModel::control(const ControlRequest& request) {
  if (isOffBus()) {
    return ControlAnswer::notResponding();
  }
  ControlHandler handler;
  {
    std::lock_guard lock(mLock);
    // Searching from the back lets a later registration override an earlier one for the same
    // request.
    const auto found = std::find_if(mHandlers.rbegin(), mHandlers.rend(),
                                    [&](const Handler& entry) { return entry.match.matches(request.setup); });
    if (found != mHandlers.rend()) {
      // The handler is copied so that it can run unlocked and call back into the model, for
      // example to halt an endpoint or leave the bus.
      handler = found->handler;
    }
  }
  ControlAnswer answer = handler ? handler(request) : answerStandard(request);
  record(request, answer.outcome, false);
  // Hooks run only when the model itself accepted the selection. A registered handler that takes
  // over SET_CONFIGURATION or SET_INTERFACE does not trigger them.
  if (!handler && answer.outcome == ControlOutcome::ack && request.type() == BMREQUEST_STANDARD &&
      (request.setup.bRequest == USB_REQUEST_SET_CONFIGURATION ||
       request.setup.bRequest == USB_REQUEST_SET_INTERFACE)) {
    settingChanged();
  }
  return answer;
}

// Logs a request with the outcome given by the caller; no handler runs and the device state stays
// as it is.
void UsbDeviceModel::recordFaulted(const ControlRequest& request, ControlOutcome outcome) {
  record(request, outcome, true);
}

void UsbDeviceModel::record(const ControlRequest& request, ControlOutcome outcome, bool faulted) {
  std::lock_guard lock(mLock);
  // The log keeps the latest kControlLogLength requests by dropping the oldest entry before adding
  // one.
  if (mControlLog.size() == kControlLogLength) {
    mControlLog.pop_front();
  }
  mControlLog.push_back({request.setup, {request.data.begin(), request.data.end()}, outcome, faulted});
}

std::vector<ControlRecord> UsbDeviceModel::controlLog() const {
  std::lock_guard lock(mLock);
  return {mControlLog.begin(), mControlLog.end()};
}

void UsbDeviceModel::clearControlLog() {
  std::lock_guard lock(mLock);
  mControlLog.clear();
}

void UsbDeviceModel::busReset() {
  {
    std::lock_guard lock(mLock);
    mConfiguration = nullptr;
    mAlternates.clear();
    mHalted.clear();
    mOffBus = false;
    // With no alternates left this empties the endpoint table, so transfers get no response until
    // the host configures the device again. Handlers, sources, sinks and the log survive a reset.
    selectEndpoints();
  }
  settingChanged();
}

void UsbDeviceModel::addSettingHook(SettingHook hook) {
  std::lock_guard lock(mLock);
  mSettingHooks.push_back(std::move(hook));
}

void UsbDeviceModel::settingChanged() const {
  std::vector<SettingHook> hooks;
  {
    std::lock_guard lock(mLock);
    // Hooks run from a copy without the lock, so they can query the model or add hooks; one added
    // during the run is first called at the next change.
    hooks = mSettingHooks;
  }
  for (const SettingHook& hook : hooks) {
    hook();
  }
}

void UsbDeviceModel::leaveBus(std::optional<ULONG> returnAfterMs) {
  BusHook hook;
  {
    std::lock_guard lock(mLock);
    if (mOffBus) {
      return;
    }
    mOffBus = true;
    // The hook is taken out as it is used, so it fires for one departure and has to be set again
    // for the next. Leaving while already off the bus returns above without using it up.
    hook = std::exchange(mBusHook, nullptr);
  }
  if (hook) {
    hook(returnAfterMs);
  }
}

bool UsbDeviceModel::isOffBus() const {
  std::lock_guard lock(mLock);
  return mOffBus;
}

void UsbDeviceModel::setBusHook(BusHook hook) {
  std::lock_guard lock(mLock);
  mBusHook = std::move(hook);
}

UCHAR UsbDeviceModel::configurationValue() const {
  std::lock_guard lock(mLock);
  return mConfiguration != nullptr ? mConfiguration->value() : 0;
}

std::optional<UCHAR> UsbDeviceModel::alternateSetting(UCHAR interfaceNumber) const {
  std::lock_guard lock(mLock);
  const auto found = mAlternates.find(interfaceNumber);
  if (found == mAlternates.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Looks up by the configuration's own value, not its position. It takes no lock, which lets
// answerSetConfiguration call it while holding one.
const ConfigurationLayout* UsbDeviceModel::configurationLayout(UCHAR configurationValue) const {
  for (const ConfigurationLayout& layout : mLayouts) {
    if (layout.value() == configurationValue) {
      return &layout;
    }
  }
  return nullptr;
}

std::optional<USB_ENDPOINT_DESCRIPTOR> UsbDeviceModel::activeEndpoint(UCHAR address) const {
  std::lock_guard lock(mLock);
  const USB_ENDPOINT_DESCRIPTOR* endpoint = findActive(address);
  if (endpoint == nullptr) {
    return std::nullopt;
  }
  return *endpoint;
}

void UsbDeviceModel::attachSource(UCHAR address, std::shared_ptr<EndpointSource> source) {
  std::lock_guard lock(mLock);
  mSources[address] = std::move(source);
}

void UsbDeviceModel::attachSink(UCHAR address, std::shared_ptr<EndpointSink> sink) {
  std::lock_guard lock(mLock);
  mSinks[address] = std::move(sink);
}

EndpointResult UsbDeviceModel::transferIn(const EndpointTransaction& transaction, std::span<BYTE> buffer) {
  EndpointResult refusal;
  const auto source = endpointFor(mSources, transaction.address, refusal);
  if (source == nullptr) {
    return refusal;
  }
  // The shared pointer from endpointFor keeps the source alive during the call even if
  // attachSource replaces it meanwhile.
  return settle(transaction.address, source->produce(transaction, buffer));
}

EndpointResult UsbDeviceModel::transferOut(const EndpointTransaction& transaction, std::span<const BYTE> data) {
  EndpointResult refusal;
  const auto sink = endpointFor(mSinks, transaction.address, refusal);
  if (sink == nullptr) {
    return refusal;
  }
  return settle(transaction.address, sink->consume(transaction, data));
}

void UsbDeviceModel::haltEndpoint(UCHAR address) {
  std::lock_guard lock(mLock);
  mHalted.insert(address);
}

bool UsbDeviceModel::isHalted(UCHAR address) const {
  std::lock_guard lock(mLock);
  return mHalted.contains(address);
}

ControlAnswer UsbDeviceModel::answerStandard(const ControlRequest& request) {
  if (request.type() != BMREQUEST_STANDARD) {
    return ControlAnswer::stall();
  }
  const USB_DEFAULT_PIPE_SETUP_PACKET& setup = request.setup;
  std::lock_guard lock(mLock);
  // Type and request are joined into one key, so direction and recipient must match too:
  // GET_DESCRIPTOR from the device is 0x80 << 8 | 0x06, or 0x8006.
  switch (setup.bmRequestType << 8 | setup.bRequest) {
    case kStandardIn << 8 | USB_REQUEST_GET_DESCRIPTOR:
      return answerGetDescriptor(setup);
    case BMREQUEST_TO_DEVICE << 8 | USB_REQUEST_SET_CONFIGURATION:
      return answerSetConfiguration(lowByte(setup.wValue));
    case kStandardIn << 8 | USB_REQUEST_GET_CONFIGURATION:
      return firstBytes({mConfiguration != nullptr ? mConfiguration->value() : UCHAR{0}}, setup.wLength);
    case BMREQUEST_TO_INTERFACE << 8 | USB_REQUEST_SET_INTERFACE:
      return answerSetInterface(lowByte(setup.wIndex), lowByte(setup.wValue));
    case (kStandardIn | BMREQUEST_TO_INTERFACE) << 8 | USB_REQUEST_GET_INTERFACE: {
      // An interface has an entry only while a configuration is selected, so an unconfigured
      // device stalls here.
      const auto found = mAlternates.find(lowByte(setup.wIndex));
      return found != mAlternates.end() ? firstBytes({found->second}, setup.wLength) : ControlAnswer::stall();
    }
    case BMREQUEST_TO_DEVICE << 8 | USB_REQUEST_CLEAR_FEATURE:
    case BMREQUEST_TO_INTERFACE << 8 | USB_REQUEST_CLEAR_FEATURE:
    case BMREQUEST_TO_ENDPOINT << 8 | USB_REQUEST_CLEAR_FEATURE:
      return answerClearFeature(request);
    default:
      return ControlAnswer::stall();
  }
}

ControlAnswer UsbDeviceModel::answerGetDescriptor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const {
  const UCHAR index = lowByte(setup.wValue);
  // The high byte of wValue is the descriptor type and the low byte the index: 0x0302 asks for
  // string 2. The language in wIndex is not looked at.
  switch (setup.wValue >> 8) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
      return firstBytes(mDescriptors.device, setup.wLength);
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
      if (index >= mDescriptors.configurations.size()) {
        return ControlAnswer::stall();
      }
      return firstBytes(mDescriptors.configurations[index], setup.wLength);
    case USB_STRING_DESCRIPTOR_TYPE: {
      const auto found = mDescriptors.strings.find(index);
      return found != mDescriptors.strings.end() ? firstBytes(found->second, setup.wLength) : ControlAnswer::stall();
    }
    default:
      return ControlAnswer::stall();
  }
}

ControlAnswer UsbDeviceModel::answerSetConfiguration(UCHAR value) {
  // Value 0 is the request to return to the unconfigured state, so it must not be looked up. An
  // unknown value stalls before anything changes.
  const ConfigurationLayout* layout = value == 0 ? nullptr : configurationLayout(value);
  if (value != 0 && layout == nullptr) {
    return ControlAnswer::stall();
  }
  mConfiguration = layout;
  mAlternates.clear();
  mHalted.clear();
  if (layout != nullptr) {
    for (const InterfaceLayout& candidate : layout->interfaces()) {
      // Every interface starts at alternate 0. Layouts list alternates separately, and emplace
      // ignores repeats of a number already entered.
      mAlternates.emplace(candidate.number, UCHAR{0});
    }
  }
  selectEndpoints();
  return ControlAnswer::ack();
}

ControlAnswer UsbDeviceModel::answerSetInterface(UCHAR number, UCHAR alternate) {
  const InterfaceLayout* layout = mConfiguration != nullptr ? mConfiguration->find(number, alternate) : nullptr;
  if (layout == nullptr) {
    return ControlAnswer::stall();
  }
  // Must come before mAlternates is updated, since interfaceInUse reads the old alternate from it.
  // Halts are dropped for the endpoints of both the old and the new alternate.
  if (const InterfaceLayout* previous = interfaceInUse(number)) {
    clearHalts(*previous);
  }
  mAlternates[number] = alternate;
  clearHalts(*layout);
  selectEndpoints();
  return ControlAnswer::ack();
}

ControlAnswer UsbDeviceModel::answerClearFeature(const ControlRequest& request) {
  if (request.recipient() != BMREQUEST_TO_ENDPOINT) {
    // Requests to the device or an interface are acknowledged without effect; only endpoint halts
    // are modelled.
    return ControlAnswer::ack();
  }
  const UCHAR address = lowByte(request.setup.wIndex);
  if (request.setup.wValue != USB_FEATURE_ENDPOINT_STALL || findActive(address) == nullptr) {
    return ControlAnswer::stall();
  }
  mHalted.erase(address);
  return ControlAnswer::ack();
}

const InterfaceLayout* UsbDeviceModel::interfaceInUse(UCHAR number) const {
  const auto found = mAlternates.find(number);
  if (mConfiguration == nullptr || found == mAlternates.end()) {
    return nullptr;
  }
  return mConfiguration->find(number, found->second);
}

// Where two interfaces in use declare one address, the lower interface number holds it.
void UsbDeviceModel::selectEndpoints() {
  // Rebuilt from scratch, so it has to run after each change to mConfiguration or mAlternates.
  mActiveEndpoints.fill(nullptr);
  for (const auto& entry : mAlternates) {
    if (const InterfaceLayout* layout = interfaceInUse(entry.first)) {
      for (const USB_ENDPOINT_DESCRIPTOR& endpoint : layout->endpoints) {
        const auto slot = endpointSlot(endpoint.bEndpointAddress);
        if (slot && mActiveEndpoints[*slot] == nullptr) {
          mActiveEndpoints[*slot] = &endpoint;
        }
      }
    }
  }
}

const USB_ENDPOINT_DESCRIPTOR* UsbDeviceModel::findActive(UCHAR address) const {
  const auto slot = endpointSlot(address);
  return slot ? mActiveEndpoints[*slot] : nullptr;
}

void UsbDeviceModel::clearHalts(const InterfaceLayout& layout) {
  for (const USB_ENDPOINT_DESCRIPTOR& endpoint : layout.endpoints) {
    mHalted.erase(endpoint.bEndpointAddress);
  }
}

// Checks in order whether the address is reachable, halted and attached. An inactive address or a
// device off the bus does not respond, a halted endpoint stalls, and an active one with nothing
// attached answers NAK. refusal is written only when null is returned.
template <typename Endpoint>
std::shared_ptr<Endpoint> UsbDeviceModel::endpointFor(const std::map<UCHAR, std::shared_ptr<Endpoint>>& endpoints,
                                                      UCHAR address, EndpointResult& refusal) const {
  std::lock_guard lock(mLock);
  if (mOffBus || findActive(address) == nullptr) {
    refusal = EndpointResult::notResponding();
    return nullptr;
  }
  if (mHalted.contains(address)) {
    refusal = EndpointResult::stall();
    return nullptr;
  }
  const auto found = endpoints.find(address);
  if (found == endpoints.end() || found->second == nullptr) {
    refusal = EndpointResult::nak();
    return nullptr;
  }
  return found->second;
}

EndpointResult UsbDeviceModel::settle(UCHAR address, EndpointResult result) {
  // Checked again because the source or sink may have taken the device off the bus during the
  // call; its result is then discarded.
  if (isOffBus()) {
    return EndpointResult::notResponding();
  }
  if (result.outcome == EndpointOutcome::stall) {
    // A stall sticks: later transfers are refused without reaching the source or sink until the
    // host clears the halt, selects a setting again or resets the bus.
    haltEndpoint(address);
  }
  return result;
}

}  // namespace hardware
