#pragma once
// The control's one connection point, for its outgoing event interface. The control
// fires no event; the point only keeps the sinks a container advises so that the
// container's usual set-up succeeds. It lives inside the control and counts its
// references on the control.

#include <windows.h>
#include <ocidl.h>

#include <utility>
#include <vector>

namespace remote_display::control {

class EventConnectionPoint final : public IConnectionPoint {
 public:
  EventConnectionPoint(IConnectionPointContainer& container, REFIID eventInterface);
  ~EventConnectionPoint();
  EventConnectionPoint(const EventConnectionPoint&) = delete;
  EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetConnectionInterface(IID* eventInterface) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

  // Drops every sink (the control is closing).
  void UnadviseAll();
  size_t sinkCount() const { return sinks_.size(); }

 private:
  IConnectionPointContainer& container_;
  IID eventInterface_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD nextCookie_ = 1;
};

// An enumerator over one connection point, as EnumConnectionPoints hands it out.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** enumerator);

}  // namespace remote_display::control
