// Windows: automation objects are COM objects reached through IDispatch.
// The only file of the program that speaks COM.
#include <windows.h>
#include <oaidl.h>
#include <ole2.h>

#include <vector>

#include "object_factory.h"
#include "objects_win32.h"
#include "wide_win32.h"

namespace vx {
namespace {

// OleInitialize is tried at most once; the creation after a failed try reports the failure itself.
bool g_oleTried = false;
// Set only on success, so ole_end calls OleUninitialize only after a successful OleInitialize.
bool g_oleInitialised = false;

void ole_begin() {
  if (g_oleTried) return;
  g_oleTried = true;
  // A failure here is not reported: the creation that follows shows it.
  g_oleInitialised = SUCCEEDED(OleInitialize(nullptr));
}

class ComDispatch;

// A VARIANT that clears itself.
struct OwnedVariant {
  // VariantClear frees the BSTR or releases the interface that the VARIANT holds.
  VARIANT v;
  OwnedVariant() { VariantInit(&v); }
  ~OwnedVariant() { VariantClear(&v); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// Owns one IDispatch reference and releases it on destruction; copying is deleted so that it is
// released once.
class ComDispatch : public Dispatch {
 public:
  // Takes over one reference that the caller holds.
  explicit ComDispatch(IDispatch* p) : p_(p) {}
  ~ComDispatch() override { p_->Release(); }
  ComDispatch(const ComDispatch&) = delete;
  ComDispatch& operator=(const ComDispatch&) = delete;

  IDispatch* get() const { return p_; }

  HRESULT GetIDsOfNames(const std::u16string& name, DISPID* id) override {
    std::wstring w = wide(std::u16string_view(name));
    // `names` points into `w`, which must outlive the call.
    LPOLESTR names[1] = {w.data()};
    ::DISPID d = DISPID_UNKNOWN;
    HRESULT h = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &d);
    *id = d;
    return h;
  }

  HRESULT Invoke(DISPID id, uint16_t flags, std::vector<Variant>& args,
                 const std::vector<DISPID>& namedArgs, Variant* result,
                 ExcepInfo* excep) override;

 private:
  IDispatch* p_;
};

// Our value -> a VARIANT owning its contents (a BSTR, a reference).
void to_com(const Variant& in, VARIANT* out) {
  VariantInit(out);
  switch (in.vt) {
    case VarType::Empty: break;
    case VarType::Null: out->vt = VT_NULL; break;
    case VarType::I4: out->vt = VT_I4; out->lVal = in.lVal; break;
    case VarType::I8: out->vt = VT_I8; out->llVal = in.llVal; break;
    case VarType::R8: out->vt = VT_R8; out->dblVal = in.dblVal; break;
    case VarType::Bool:
      out->vt = VT_BOOL;
      out->boolVal = in.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VarType::Bstr:
      out->vt = VT_BSTR;
      // A fresh BSTR owned by the VARIANT, freed by VariantClear after the call.
      out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(in.bstrVal.data()),
                                       static_cast<UINT>(in.bstrVal.size()));
      break;
    case VarType::Dispatch: {
      // A reference added for the call, released with the VARIANT after it.
      auto* com = dynamic_cast<ComDispatch*>(in.pdispVal.get());
      out->vt = VT_DISPATCH;
      out->pdispVal = com ? com->get() : nullptr;
      if (out->pdispVal) out->pdispVal->AddRef();
      break;
    }
  }
}

Variant from_dispatch(IDispatch* p) {
  if (!p) return Variant::dispatch(nullptr);
  // The new ComDispatch takes over a reference, and the caller keeps its own, so one is added.
  p->AddRef();
  return Variant::dispatch(std::make_shared<ComDispatch>(p));
}

// A VARIANT -> our value. Kinds the program never receives are narrowed to
// the nearest one it knows; anything else is the empty value.
Variant from_com(const VARIANT& in) {
  switch (in.vt) {
    case VT_EMPTY: return Variant::empty();
    case VT_NULL: return Variant::null();
    case VT_I4: return Variant::i4(in.lVal);
    case VT_I8: return Variant::i8(in.llVal);
    case VT_R8: return Variant::r8(in.dblVal);
    case VT_BOOL: return Variant::boolean(in.boolVal != VARIANT_FALSE);
    case VT_BSTR: {
      const char16_t* s = reinterpret_cast<const char16_t*>(in.bstrVal);
      // A null BSTR gives an empty string; the length comes from SysStringLen, so embedded zeros
      // stay.
      return Variant::bstr(s ? std::u16string(s, SysStringLen(in.bstrVal)) : std::u16string());
    }
    case VT_DISPATCH: return from_dispatch(in.pdispVal);
    case VT_UNKNOWN: {
      IDispatch* d = nullptr;
      if (in.punkVal && SUCCEEDED(in.punkVal->QueryInterface(IID_IDispatch,
                                                              reinterpret_cast<void**>(&d)))) {
        Variant v = from_dispatch(d);
        // QueryInterface added a reference and from_dispatch added its own, so this Release leaves
        // the ComDispatch with exactly one.
        d->Release();
        return v;
      }
      return Variant::empty();
    }
    default: break;
  }
  OwnedVariant tmp;
  VARIANT* src = const_cast<VARIANT*>(&in);  // read only; the API is not const-correct
  if (in.vt & VT_BYREF) {
    // The value behind the reference is copied into tmp and converted again.
    if (SUCCEEDED(VariantCopyInd(&tmp.v, src))) return from_com(tmp.v);
    return Variant::empty();
  }
  switch (in.vt) {
    case VT_I1: case VT_I2: case VT_UI1: case VT_UI2: case VT_INT: case VT_UI4:
    case VT_UINT: case VT_ERROR: case VT_UI8:
      if (SUCCEEDED(VariantChangeType(&tmp.v, src, 0, VT_I4))) return Variant::i4(tmp.v.lVal);
      // A value that does not fit I4, such as a VT_UI4 of 4294967295, becomes I8; a VT_UI8 beyond
      // I8 becomes empty.
      if (SUCCEEDED(VariantChangeType(&tmp.v, src, 0, VT_I8))) return Variant::i8(tmp.v.llVal);
      break;
    case VT_R4: case VT_CY: case VT_DECIMAL:
      if (SUCCEEDED(VariantChangeType(&tmp.v, src, 0, VT_R8))) return Variant::r8(tmp.v.dblVal);
      break;
    default:
      // Any other kind is turned into text where possible; tmp owns that BSTR, and the VT_BSTR
      // case copies it.
      if (SUCCEEDED(VariantChangeType(&tmp.v, src, 0, VT_BSTR))) return from_com(tmp.v);
      break;
  }
  return Variant::empty();
}

// The BSTR is freed and set to null, so no later free sees it.
std::u16string take_bstr(BSTR& b) {
  std::u16string s;
  if (b) s.assign(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
  SysFreeString(b);
  b = nullptr;
  return s;
}

HRESULT ComDispatch::Invoke(DISPID id, uint16_t flags, std::vector<Variant>& args,
                            const std::vector<DISPID>& namedArgs, Variant* result,
                            ExcepInfo* excep) {
  // The arguments already lie last first, as DISPPARAMS wants them.
  std::vector<VARIANT> vargs(args.size());
  // Each VARIANT owns its copy; all are cleared after the call, whatever its result.
  for (size_t i = 0; i < args.size(); ++i) to_com(args[i], &vargs[i]);
  std::vector<::DISPID> named(namedArgs.begin(), namedArgs.end());
  DISPPARAMS params{};
  params.rgvarg = vargs.empty() ? nullptr : vargs.data();
  params.cArgs = static_cast<UINT>(vargs.size());
  params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
  params.cNamedArgs = static_cast<UINT>(named.size());

  OwnedVariant res;
  EXCEPINFO ei{};
  UINT argErr = 0;
  HRESULT h = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                         result ? &res.v : nullptr, &ei, &argErr);
  for (VARIANT& v : vargs) VariantClear(&v);

  if (h == DISP_E_EXCEPTION && ei.pfnDeferredFillIn) {
    // The server may leave the record empty until this fill-in is called; it is cleared so it runs
    // once.
    ei.pfnDeferredFillIn(&ei);  // the server fills the record in now
    ei.pfnDeferredFillIn = nullptr;
  }
  if (excep) {
    *excep = ExcepInfo();
    // `excep` is reset on every call; only DISP_E_EXCEPTION fills it.
    if (h == DISP_E_EXCEPTION) {
      excep->wCode = ei.wCode;
      excep->scode = ei.scode;
    }
  }
  // The record's strings are freed in every case, even when not reported.
  std::u16string description = take_bstr(ei.bstrDescription);
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrHelpFile);
  if (excep && h == DISP_E_EXCEPTION) excep->description = std::move(description);
  // A failed call leaves the result empty.
  if (result) *result = SUCCEEDED(h) ? from_com(res.v) : Variant::empty();
  return h;
}

class ComFactory : public ObjectFactory {
 public:
  HRESULT Create(const std::u16string& progId, std::shared_ptr<Dispatch>* out) override {
    out->reset();
    ole_begin();
    std::wstring w = wide(std::u16string_view(progId));
    CLSID clsid{};
    // A text starting with "{" is parsed as a CLSID, anything else is looked up as a ProgID.
    HRESULT h = !w.empty() && w[0] == L'{' ? CLSIDFromString(w.c_str(), &clsid)
                                           : CLSIDFromProgID(w.c_str(), &clsid);
    if (FAILED(h)) return h;
    IDispatch* p = nullptr;
    h = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(&p));
    if (FAILED(h)) return h;
    // A success with no object is reported as E_POINTER.
    if (!p) return E_POINTER;
    *out = std::make_shared<ComDispatch>(p);
    return S_OK;
  }
};

}  // namespace

ObjectFactory& platform_object_factory() {
  static ComFactory real;
  return real;
}

// g_oleTried stays set, so ole_begin does not initialise OLE again after this.
void ole_end() {
  if (g_oleInitialised) OleUninitialize();
  g_oleInitialised = false;
}

}  // namespace vx
