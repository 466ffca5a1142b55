// Test-only in-process automation server. Registered in the test prefix
// under "CDO.Configuration" and "CDO.Message", it records every call it
// receives as one JSON line in the file named by VXREC_LOG: the object,
// the member, the invoke flags, the named arguments and each argument's
// VARTYPE and value. It keeps field values, hands out a Fields collection,
// field objects and attachment objects, and accepts Send.
//
// VXREC_MODE (comma-separated) changes its answers:
//   noputref        Configuration refuses DISPATCH_PROPERTYPUTREF with
//                   DISP_E_MEMBERNOTFOUND
//   sendfail        Send raises an exception (scode E_FAIL) whose record is
//                   filled in late, through pfnDeferredFillIn
//   sendfail-wcode  Send raises an exception with wCode 1234
//   echo-login      assigning Configuration to a Message raises an exception
//                   that quotes the login of the configuration's fields
//                   sendusername and sendpassword as AUTH PLAIN sends it
//                   (base64), as a server that repeats what it refused
#include <windows.h>
#include <ole2.h>
#include <oaidl.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// {5E8B9C41-2F0A-4C6E-9D31-7A0B1C2D3E01}, {...3E02}
const CLSID kConfigurationClsid = {0x5e8b9c41, 0x2f0a, 0x4c6e, {0x9d, 0x31, 0x7a, 0x0b, 0x1c, 0x2d, 0x3e, 0x01}};
// The two class ids differ only in their last byte; DllGetClassObject tells them apart.
const CLSID kMessageClsid = {0x5e8b9c41, 0x2f0a, 0x4c6e, {0x9d, 0x31, 0x7a, 0x0b, 0x1c, 0x2d, 0x3e, 0x02}};

// The first call measures and the second writes; a length of zero returns early with an empty
// string and no call.
std::string utf8(const wchar_t* s, size_t n) {
  if (!n) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(len, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { o += '\\'; o += static_cast<char>(c); }
    else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); o += b; }
    else o += static_cast<char>(c);
  }
  return o + "\"";
}

// Returns empty both when the variable is unset (n is 0) and when its value needs 2048 units or
// more, since GetEnvironmentVariableW then returns the size it needs.
std::wstring env(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  return n && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

// Commas around both the list and the name make only whole entries match: ",sendfail," is not
// found in ",sendfail-wcode,". The variable is read on every call.
bool mode(const wchar_t* m) {
  std::wstring all = L"," + env(L"VXREC_MODE") + L",";
  return all.find(L"," + std::wstring(m) + L",") != std::wstring::npos;
}

// Each line opens, appends and closes the file, so it is written out before the next call; with
// VXREC_LOG unset or unopenable nothing is recorded.
void log_line(const std::string& json) {
  std::wstring path = env(L"VXREC_LOG");
  if (path.empty()) return;
  if (std::FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fwrite(json.data(), 1, json.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

enum class Kind { Configuration, Fields, Field, Message, BodyPart };
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Configuration: return "Configuration";
    case Kind::Fields: return "Fields";
    case Kind::Field: return "Field";
    case Kind::Message: return "Message";
    case Kind::BodyPart: return "BodyPart";
  }
  return "?";
}

// One dispatch entry. Ids are unique only within a kind: 1 is Fields on a Configuration and
// FileName on a BodyPart.
struct Member {
  Kind kind;
  const wchar_t* name;
  DISPID id;
};
const Member kMembers[] = {
    {Kind::Configuration, L"Fields", 1},
    {Kind::Fields, L"Item", 0},       {Kind::Fields, L"Update", 1},
    {Kind::Field, L"Value", 0},       {Kind::Field, L"Name", 1},
    {Kind::Message, L"Configuration", 1}, {Kind::Message, L"From", 2},
    {Kind::Message, L"To", 3},        {Kind::Message, L"CC", 4},
    {Kind::Message, L"BCC", 5},       {Kind::Message, L"Subject", 6},
    {Kind::Message, L"MDNRequested", 7}, {Kind::Message, L"TextBody", 8},
    {Kind::Message, L"HTMLBody", 9},  {Kind::Message, L"AddAttachment", 10},
    {Kind::Message, L"Send", 11},
    {Kind::BodyPart, L"FileName", 1},
};

class Obj;
// Every object not yet freed, so that ours can tell our own objects from any other IDispatch.
std::set<Obj*> g_live;
// Numbers objects across all kinds in creation order, which gives names such as "Field#3".
int g_serial = 0;
// Text values assigned to fields, by the end of the field's name.
std::map<std::string, std::string> g_fieldTexts;

// Returns the text of the first field, in the map's sorted order, whose name ends with nameEnd, or
// empty when none does.
std::string field_text(const std::string& nameEnd) {
  for (const auto& [name, value] : g_fieldTexts)
    if (name.size() >= nameEnd.size() && name.compare(name.size() - nameEnd.size(), nameEnd.size(), nameEnd) == 0)
      return value;
  return {};
}

// The first call gets the size with the terminating null; the second writes and sets n to the
// length without it, so the resize drops the null. NOCRLF keeps the result on one line.
std::wstring base64(const std::string& bytes) {
  DWORD n = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) return {};
  std::wstring out(n, L'\0');
  CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &n);
  out.resize(n);
  return out;
}

// One class serves all five kinds, with kind_ selecting members and behaviour. A new object holds
// one reference, its creator's.
class Obj : public IDispatch {
 public:
  virtual ~Obj() = default;
  explicit Obj(Kind k) : kind_(k), name_(std::string(kind_name(k)) + "#" + std::to_string(++g_serial)) {
    VariantInit(&value_);
    g_live.insert(this);
    log_line("{\"ev\":\"create\",\"obj\":" + quoted(name_) + "}");
  }
  const std::string& name() const { return name_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // At zero the object logs "free", leaves g_live, drops its reference to its Fields object and
  // clears its value before deleting itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      log_line("{\"ev\":\"free\",\"obj\":" + quoted(name_) + "}");
      g_live.erase(this);
      if (fields_) fields_->Release();
      VariantClear(&value_);
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  // Every id is set to DISPID_UNKNOWN first. Only a lookup of one name succeeds, matched without
  // regard to case among the members of this object's kind; only the first name is logged.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    std::string n = count ? utf8(names[0], std::wcslen(names[0])) : "";
    log_line("{\"ev\":\"lookup\",\"obj\":" + quoted(name_) + ",\"name\":" + quoted(n) +
             ",\"lcid\":" + std::to_string(lcid) + "}");
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count != 1) return DISP_E_UNKNOWNNAME;
    for (const Member& m : kMembers)
      if (m.kind == kind_ && _wcsicmp(m.name, names[0]) == 0) {
        ids[0] = m.id;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }

  // Each call is logged before anything is done, even one with an unknown id, which then gets
  // DISP_E_MEMBERNOTFOUND. Arguments are logged in rgvarg order, which in IDispatch is last
  // argument first.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p,
                                   VARIANT* result, EXCEPINFO* excep, UINT*) override {
    const Member* member = nullptr;
    for (const Member& m : kMembers)
      if (m.kind == kind_ && m.id == id) member = &m;
    std::string line = "{\"ev\":\"invoke\",\"obj\":" + quoted(name_) + ",\"member\":" +
                       quoted(member ? utf8(member->name, std::wcslen(member->name)) : "?") +
                       ",\"flags\":" + std::to_string(flags) + ",\"lcid\":" + std::to_string(lcid) +
                       ",\"result\":" + (result ? "true" : "false") + ",\"named\":[";
    for (UINT i = 0; i < p->cNamedArgs; ++i)
    {
      if (i) line += ',';
      line += std::to_string(p->rgdispidNamedArgs[i]);
    }
    line += "],\"args\":[";
    for (UINT i = 0; i < p->cArgs; ++i) {
      if (i) line += ',';
      line += describe(p->rgvarg[i]);
    }
    log_line(line + "]}");
    if (!member) return DISP_E_MEMBERNOTFOUND;
    return act(*member, flags, p, result, excep);
  }

  // Our own object behind an interface, or null.
  static Obj* ours(IDispatch* d) {
    for (Obj* o : g_live)
      if (static_cast<IDispatch*>(o) == d) return o;
    return nullptr;
  }

 private:
  // A VT_BOOL is logged as its raw number (-1 for true), a double with 17 significant digits so
  // that it reads back exactly, and a dispatch pointer as our object's name, "foreign" or null;
  // any other type is "?".
  static std::string describe(const VARIANT& v) {
    std::string vt = std::to_string(v.vt), value;
    switch (v.vt) {
      case VT_EMPTY: case VT_NULL: value = "null"; break;
      case VT_I4: value = std::to_string(v.lVal); break;
      case VT_I8: value = std::to_string(v.llVal); break;
      case VT_BOOL: value = std::to_string(v.boolVal); break;
      case VT_R8: { char b[40]; std::snprintf(b, sizeof b, "%.17g", v.dblVal); value = b; break; }
      case VT_BSTR: value = quoted(v.bstrVal ? utf8(v.bstrVal, SysStringLen(v.bstrVal)) : ""); break;
      case VT_DISPATCH: {
        Obj* o = ours(v.pdispVal);
        value = v.pdispVal ? quoted(o ? o->name() : "foreign") : "null";
        break;
      }
      default: value = "\"?\""; break;
    }
    return "{\"vt\":" + vt + ",\"v\":" + value + "}";
  }

  // Hands one reference over; with no result slot that reference is released, so an object made
  // only for this call is freed.
  static void give(VARIANT* result, Obj* o) {
    if (!result) { o->Release(); return; }
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = o;  // the caller takes our one reference
  }

  static HRESULT STDAPICALLTYPE fill_in_late(EXCEPINFO* e);

  HRESULT act(const Member& m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep) {
    // True for both PROPERTYPUT and PROPERTYPUTREF.
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    switch (kind_) {
      case Kind::Configuration:
        // Any member returns the same Fields object, made on first use. The AddRef is needed
        // because give hands one reference to the caller while fields_ keeps its own.
        if (!fields_) fields_ = new Obj(Kind::Fields);
        fields_->AddRef();
        give(result, fields_);
        return S_OK;
      case Kind::Fields:
        // Item (id 0) makes a new Field on each call, keyed by its BSTR argument; two objects for
        // the same name share one text in g_fieldTexts. Update (id 1) does nothing.
        if (m.id == 0) {
          if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          Obj* field = new Obj(Kind::Field);
          if (p->rgvarg[0].vt == VT_BSTR && p->rgvarg[0].bstrVal)
            field->key_ = utf8(p->rgvarg[0].bstrVal, SysStringLen(p->rgvarg[0].bstrVal));
          give(result, field);
        }
        return S_OK;
      case Kind::Field:
        // A put stores a copy of the argument whichever member is named. A BSTR value is also
        // recorded under the field's name, replacing any earlier text.
        if (put) {
          if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          VariantCopy(&value_, &p->rgvarg[0]);
          if (value_.vt == VT_BSTR && value_.bstrVal)
            g_fieldTexts[key_] = utf8(value_.bstrVal, SysStringLen(value_.bstrVal));
        } else if (result) {
          VariantInit(result);
          VariantCopy(result, &value_);
        }
        return S_OK;
      case Kind::Message:
        // Only PROPERTYPUTREF of Configuration is refused, so a caller has to try a plain
        // PROPERTYPUT.
        if (m.id == 1 && (flags & DISPATCH_PROPERTYPUTREF) && mode(L"noputref"))
          return DISP_E_MEMBERNOTFOUND;
        if (m.id == 1 && put && mode(L"echo-login")) {
          if (excep) {
            *excep = EXCEPINFO{};
            excep->scode = E_FAIL;
            // Laid out as AUTH PLAIN sends it: a null byte, the user name, a null byte, the
            // password.
            const std::string login = std::string(1, '\0') + field_text("/sendusername") +
                                      std::string(1, '\0') + field_text("/sendpassword");
            excep->bstrDescription =
                SysAllocString((L"535 5.7.8 Refused: AUTH PLAIN " + base64(login)).c_str());
          }
          return DISP_E_EXCEPTION;
        }
        if (m.id == 10) give(result, new Obj(Kind::BodyPart));
        // With sendfail the record has only scode and pfnDeferredFillIn, so the caller sees the
        // source and description only after calling fill_in_late. With sendfail-wcode it has wCode
        // and a description, and scode stays 0.
        if (m.id == 11 && (mode(L"sendfail") || mode(L"sendfail-wcode"))) {
          if (excep) {
            *excep = EXCEPINFO{};
            if (mode(L"sendfail-wcode")) {
              excep->wCode = 1234;
              excep->bstrDescription = SysAllocString(L"Buz\u00f3n lleno");
            } else {
              excep->scode = E_FAIL;
              excep->pfnDeferredFillIn = fill_in_late;
            }
          }
          return DISP_E_EXCEPTION;
        }
        return S_OK;
      // FileName is accepted and nothing is kept.
      case Kind::BodyPart:
        return S_OK;
    }
    return S_OK;
  }

  ULONG refs_ = 1;
  Kind kind_;
  std::string name_;
  // The Configuration's Fields object; its one reference is released when this object is freed.
  Obj* fields_ = nullptr;
  // A Field's last assigned value, kept as a copy.
  VARIANT value_;
  std::string key_;  // a field's name
};

HRESULT STDAPICALLTYPE Obj::fill_in_late(EXCEPINFO* e) {
  // Logged so that the test can see whether the caller asked for the late details.
  log_line("{\"ev\":\"fill-in\"}");
  e->bstrSource = SysAllocString(L"CDO.Message.1");
  e->bstrDescription = SysAllocString(L"El servidor rechaz\u00f3 el env\u00edo");
  return S_OK;
}

// Lives for the whole life of the DLL, so AddRef and Release return fixed numbers and count
// nothing.
class Factory : public IClassFactory {
 public:
  explicit Factory(Kind k) : kind_(k) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The new object holds one reference and QueryInterface adds one on success. Release then drops
  // the first, so the caller holds the only reference, or, on failure, the object is freed.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Obj* o = new Obj(kind_);
    HRESULT h = o->QueryInterface(riid, ppv);
    o->Release();
    return h;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Kind kind_;
};

Factory g_configurationFactory(Kind::Configuration);
Factory g_messageFactory(Kind::Message);

}  // namespace

// Returns the static factory for either class id; any other id gets CLASS_E_CLASSNOTAVAILABLE.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                        void** ppv) {
  if (IsEqualCLSID(clsid, kConfigurationClsid)) return g_configurationFactory.QueryInterface(riid, ppv);
  if (IsEqualCLSID(clsid, kMessageClsid)) return g_messageFactory.QueryInterface(riid, ppv);
  *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Always S_FALSE, so COM keeps the DLL loaded.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
