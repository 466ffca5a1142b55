/*
 * Keeps a table of named members and serves IDispatch-style lookup and calls from it. property()
 * and method() append members in the order they are registered. GetIDsOfNames matches names
 * without regard to ASCII letter case and returns the member's position. Invoke turns that
 * position back into a member, reverses the arguments and hands them to dispatch, which chooses a
 * branch by the flags. Any exception is turned into an HRESULT.
 */
#include "automation_object.h"

#include "platform/text.h"

namespace vx::messaging {
namespace {

bool same_name(const std::u16string& a, const std::u16string& b) {
  // Sizes are compared first, so names of different lengths are never upper-cased.
  return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

}  // namespace

void AutomationObject::property(std::u16string name, Getter get, Setter put, Setter putRef) {
  members_.push_back({std::move(name), std::move(get), std::move(put), std::move(putRef), {}});
}

void AutomationObject::method(std::u16string name, Method call) {
  members_.push_back({std::move(name), {}, {}, {}, std::move(call)});
}

HRESULT AutomationObject::GetIDsOfNames(const std::u16string& name, DISPID* id) noexcept {
  try {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (same_name(members_[i].name, name)) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK_;
      }
    }
    return DISP_E_UNKNOWNNAME_;
  } catch (...) {
    return E_OUTOFMEMORY_;  // the only fault a name comparison can have
  }
}

HRESULT AutomationObject::dispatch(const Member& m, uint16_t flags,
                                   const std::vector<Variant>& args, Variant* result) {
  // Put-by-reference is tested before put, so it wins when a caller sets both flags.
  if (flags & kDispatchPropertyPutRef) {
    if (!m.putRef) return DISP_E_MEMBERNOTFOUND_;
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT_;
    m.putRef(args[0]);
    return S_OK_;
  }
  if (flags & kDispatchPropertyPut) {
    if (!m.put) return DISP_E_MEMBERNOTFOUND_;
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT_;
    m.put(args[0]);
    return S_OK_;
  }
  Variant out;
  // The method branch is tried first. When the flags are method and get together and the member
  // has only a getter, the get branch still reads it.
  if ((flags & kDispatchMethod) && m.call) {
    out = m.call(args);
  } else if ((flags & kDispatchPropertyGet) && m.get) {
    if (!args.empty()) return DISP_E_BADPARAMCOUNT_;
    out = m.get();
  } else {
    return DISP_E_MEMBERNOTFOUND_;
  }
  // A caller may pass no result slot, and the value is then dropped.
  if (result) *result = std::move(out);
  return S_OK_;
}

HRESULT AutomationObject::Invoke(DISPID id, uint16_t flags, std::vector<Variant>& args,
                                 const std::vector<DISPID>&, Variant* result,
                                 ExcepInfo* excep) noexcept {
  // The caller may be COM or C: no exception ever leaves this function.
  auto exception = [&](HRESULT scode, const char* lead, const char* text) noexcept {
    // With no record to fill, the caller gets DISP_E_EXCEPTION and the text is lost.
    if (!excep) return DISP_E_EXCEPTION_;
    try {
      *excep = ExcepInfo();
      excep->description = to_u16(std::string(lead) + text);
      excep->scode = scode;
    } catch (...) {
      excep->scode = E_OUTOFMEMORY_;  // no room for the text
    }
    return DISP_E_EXCEPTION_;
  };
  try {
    if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND_;
    // The caller lays the arguments last first; members take them in order.
    const std::vector<Variant> ordered(args.rbegin(), args.rend());
    return dispatch(members_[id - 1], flags, ordered, result);
  } catch (const Failure& f) {
    return exception(f.scode(), "", f.what());
  } catch (const CallError& e) {
    // A CallError carries its own HRESULT and goes back unchanged, with no exception record.
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY_;
  } catch (const std::exception& e) {
    return exception(E_FAIL_, "The call failed: ", e.what());
  } catch (...) {
    return exception(E_UNEXPECTED_, "The call failed with a fault of unknown kind", "");
  }
}

std::string text_of(const Variant& v) {
  switch (v.vt) {
    case VarType::Bstr: return to_utf8(v.bstrVal);
    case VarType::Empty:
    case VarType::Null: return "";
    // Numbers and every other kind are refused rather than formatted as text.
    default: throw CallError{DISP_E_TYPEMISMATCH_};
  }
}

bool bool_of(const Variant& v) {
  switch (v.vt) {
    case VarType::Bool: return v.boolVal;
    case VarType::I4: return v.lVal != 0;
    case VarType::I8: return v.llVal != 0;
    case VarType::R8: return v.dblVal != 0;
    case VarType::Empty:
    case VarType::Null: return false;
    default: throw CallError{DISP_E_TYPEMISMATCH_};
  }
}

}  // namespace vx::messaging
