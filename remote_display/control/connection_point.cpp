/*
 * Keeps event sinks in a list keyed by cookie and hands the point itself out through a one-item
 * enumerator. Advise stores the reference it gets from the sink's QueryInterface, and Unadvise or
 * UnadviseAll gives it back, so each entry owns one reference. The point forwards its own count to
 * the container, which must therefore outlive it, while an enumerator has a count of its own and
 * also keeps the module in use.
 */
#include "remote_display/control/connection_point.h"

#include <olectl.h>

#include <new>

#include "remote_display/control/module.h"

namespace remote_display::control {

EventConnectionPoint::EventConnectionPoint(IConnectionPointContainer& container, REFIID eventInterface)
    : container_(container), eventInterface_(eventInterface) {}

EventConnectionPoint::~EventConnectionPoint() { UnadviseAll(); }

STDMETHODIMP EventConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) EventConnectionPoint::AddRef() { return container_.AddRef(); }
STDMETHODIMP_(ULONG) EventConnectionPoint::Release() { return container_.Release(); }

STDMETHODIMP EventConnectionPoint::GetConnectionInterface(IID* eventInterface) {
  if (eventInterface == nullptr) return E_POINTER;
  *eventInterface = eventInterface_;
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = &container_;
  container_.AddRef();
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  // A sink must speak the event interface (a plain IDispatch of a script host does too).
  IUnknown* eventSink = nullptr;
  // Success leaves one reference in eventSink, which the new entry takes over; sink itself is not
  // stored.
  if (FAILED(sink->QueryInterface(eventInterface_, reinterpret_cast<void**>(&eventSink))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&eventSink))))
    return CONNECT_E_CANNOTCONNECT;
  // Cookies count up from 1, leaving 0 as the value reported on failure. The same sink advised
  // twice gets two entries and needs two Unadvise calls.
  sinks_.emplace_back(nextCookie_, eventSink);
  *cookie = nextCookie_++;
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first != cookie) continue;
    IUnknown* sink = it->second;
    // The entry goes before Release, because the sink may call back into this object and change
    // sinks_ while it is being released.
    sinks_.erase(it);
    sink->Release();
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP EventConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  return E_NOTIMPL;
}

void EventConnectionPoint::UnadviseAll() {
  // The list is emptied before the first Release, so a sink that calls Unadvise from there finds
  // no entry instead of disturbing the loop.
  auto sinks = std::move(sinks_);
  sinks_.clear();
  for (auto& entry : sinks) entry.second->Release();
}

namespace {

class PointEnumerator final : public IEnumConnectionPoints {
 public:
  PointEnumerator(IConnectionPoint* point, ULONG position) : point_(point), position_(position) {
    point_->AddRef();
    // Counted like a control, so DllCanUnloadNow answers S_FALSE while a host still holds an
    // enumerator.
    ObjectCreated();
  }
  ~PointEnumerator() {
    point_->Release();
    ObjectDestroyed();
  }
  PointEnumerator(const PointEnumerator&) = delete;
  PointEnumerator& operator=(const PointEnumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumConnectionPoints)) {
      *object = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = ::InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (points == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    // One item exists: from position 0, Next(2) gives one pointer and S_FALSE; from position 1,
    // Next(1) gives none and S_FALSE.
    if (count > 0 && position_ == 0) {
      points[0] = point_;
      point_->AddRef();
      position_ = 1;
      given = 1;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Compared with what is left rather than added first, so a huge count cannot wrap: from 0,
    // Skip(5) stops at 1 with S_FALSE.
    const ULONG left = 1 - position_;
    position_ = count >= left ? 1 : position_ + count;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) PointEnumerator(point_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IConnectionPoint* point_;
  ULONG position_;
  LONG references_ = 1;
};

}  // namespace

// The enumerator starts with one reference, which belongs to the caller; point must not be null.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = new (std::nothrow) PointEnumerator(point, 0);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

}  // namespace remote_display::control
