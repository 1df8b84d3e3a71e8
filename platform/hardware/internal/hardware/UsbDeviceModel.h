// A simulated USB device: its descriptors, its control endpoint and its data endpoints, as the bus meets
// them. It knows nothing of ports or host controllers: a port holds the model, calls busReset when the
// device is plugged in or its port is reset, and carries transactions to control, transferIn and transferOut.
//
// Control requests go first to the handlers a test registers (the newest matching one answers, so it can
// override anything, standard requests too); otherwise the model answers GET_DESCRIPTOR of the device, a
// configuration or a string (cut to wLength), GET_/SET_CONFIGURATION, GET_/SET_INTERFACE and
// CLEAR_FEATURE itself, and stalls everything else.
//
// The device may drop off the bus by itself (leaveBus, as after a reset it was asked for); the port that holds
// it takes it off and plugs it in again after the time the device gives.
//
// Every operation may be called from any thread; handlers run without the model's lock held, so they may
// call back into the model.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "hardware/ConfigurationLayout.h"
#include "hardware/ControlRequest.h"
#include "hardware/DeviceDescriptors.h"
#include "hardware/EndpointSource.h"
#include "platform/WinTypes.h"

namespace hardware {

enum class UsbSpeed { full, high };

class UsbDeviceModel {
 public:
  static constexpr SIZE_T kControlLogLength = 4096;

  // speed is the fastest the device can run; the port decides what it gets.
  explicit UsbDeviceModel(DeviceDescriptors descriptors, UsbSpeed speed = UsbSpeed::high);

  const DeviceDescriptors& descriptors() const { return mDescriptors; }
  UsbSpeed speed() const { return mSpeed; }

  // Control endpoint.
  void onControl(const ControlMatch& match, ControlHandler handler);
  ControlAnswer control(const ControlRequest& request);
  // The latest kControlLogLength control transfers that reached the device, oldest first.
  std::vector<ControlRecord> controlLog() const;
  // Records a request that a fault on the bus answered with outcome before the device could.
  void recordFaulted(const ControlRequest& request, ControlOutcome outcome);
  void clearControlLog();

  // Unconfigured, every halt cleared, on the bus.
  void busReset();

  // The device drops off the bus now: it answers nothing (control requests and transactions go unanswered) until
  // a bus reset. The port that holds it hears of it through its hook, called once without the model's lock:
  // it takes the device off the port and, after returnAfterMs (none: never), plugs it in again.
  void leaveBus(std::optional<ULONG> returnAfterMs);
  bool isOffBus() const;
  using BusHook = std::function<void(std::optional<ULONG> returnAfterMs)>;
  // Installed by the port that holds the model; null to remove it.
  void setBusHook(BusHook hook);

  // 0 while unconfigured.
  UCHAR configurationValue() const;
  // The alternate setting in use; none while unconfigured or for an interface the configuration lacks.
  std::optional<UCHAR> alternateSetting(UCHAR interfaceNumber) const;
  // The device's reading of its configuration with that bConfigurationValue; null when it has none.
  const ConfigurationLayout* configurationLayout(UCHAR configurationValue) const;
  // The endpoint of that address among the alternate settings in use; none when it is not active.
  std::optional<USB_ENDPOINT_DESCRIPTOR> activeEndpoint(UCHAR address) const;
  // Called without the model's lock after each change of the configuration or of an alternate setting, a bus reset
  // included, so what streams on the device can take the samples the new setting carries.
  using SettingHook = std::function<void()>;
  void addSettingHook(SettingHook hook);

  // Data endpoints. A source or sink stays attached across configurations.
  void attachSource(UCHAR address, std::shared_ptr<EndpointSource> source);
  void attachSink(UCHAR address, std::shared_ptr<EndpointSink> sink);
  // An endpoint that is not active does not respond; a halted one stalls; one without source or sink
  // naks. A stall from the source or sink halts the endpoint.
  EndpointResult transferIn(const EndpointTransaction& transaction, std::span<BYTE> buffer);
  EndpointResult transferOut(const EndpointTransaction& transaction, std::span<const BYTE> data);
  void haltEndpoint(UCHAR address);
  bool isHalted(UCHAR address) const;

 private:
  struct Handler {
    ControlMatch match;
    ControlHandler handler;
  };

  ControlAnswer answerStandard(const ControlRequest& request);
  ControlAnswer answerGetDescriptor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const;
  ControlAnswer answerSetConfiguration(UCHAR value);
  ControlAnswer answerSetInterface(UCHAR number, UCHAR alternate);
  ControlAnswer answerClearFeature(const ControlRequest& request);
  void record(const ControlRequest& request, ControlOutcome outcome, bool faulted);
  const InterfaceLayout* interfaceInUse(UCHAR number) const;
  // Refills mActiveEndpoints from the configuration and the alternate settings in use.
  void selectEndpoints();
  void settingChanged() const;
  const USB_ENDPOINT_DESCRIPTOR* findActive(UCHAR address) const;
  void clearHalts(const InterfaceLayout& layout);
  template <typename Endpoint>
  std::shared_ptr<Endpoint> endpointFor(const std::map<UCHAR, std::shared_ptr<Endpoint>>& endpoints, UCHAR address,
                                        EndpointResult& refusal) const;
  EndpointResult settle(UCHAR address, EndpointResult result);

  const DeviceDescriptors mDescriptors;
  const UsbSpeed mSpeed;
  const std::vector<ConfigurationLayout> mLayouts;

  mutable std::mutex mLock;
  std::vector<Handler> mHandlers;
  std::deque<ControlRecord> mControlLog;
  const ConfigurationLayout* mConfiguration = nullptr;
  std::map<UCHAR, UCHAR> mAlternates;
  // The active endpoint of each address (number 0..15, IN in the upper half), rebuilt whenever the
  // configuration or an alternate setting changes, so a packet finds its endpoint in one step.
  std::array<const USB_ENDPOINT_DESCRIPTOR*, 32> mActiveEndpoints{};
  std::set<UCHAR> mHalted;
  bool mOffBus = false;
  BusHook mBusHook;
  std::vector<SettingHook> mSettingHooks;
  std::map<UCHAR, std::shared_ptr<EndpointSource>> mSources;
  std::map<UCHAR, std::shared_ptr<EndpointSink>> mSinks;
};

}  // namespace hardware
