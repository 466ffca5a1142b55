/*
 * Implements the recording fakes declared in the header. RecordingFactory puts itself in force as
 * the object factory and makes one RecordingObject per ProgID, unless the journal's failCreate
 * lists that ProgID. Each object it makes shares the factory's journal. Member names get DISPIDs
 * on their first lookup, and each create, lookup and invoke writes one journal line. Invoke
 * formats its arguments with describe and returns any failure the journal configures. For FIELDS
 * or ITEM it hands back a child object on the same journal, so chained calls are recorded too.
 */
#include "fake_automation.h"

#include <cstdio>

namespace vxtest {

// Gives one token per variant type: R8 goes through %g, so 2.5 reads "R8:2.5". A dispatch shows a
// RecordingObject's label, "?" for any other object and "null" for none.
std::string describe(const vx::Variant& v) {
  char buf[64];
  switch (v.vt) {
    case vx::VarType::Empty: return "EMPTY";
    case vx::VarType::Null: return "NULL";
    case vx::VarType::I4: return "I4:" + std::to_string(v.lVal);
    case vx::VarType::I8: return "I8:" + std::to_string(v.llVal);
    case vx::VarType::R8: std::snprintf(buf, sizeof buf, "R8:%g", v.dblVal); return buf;
    case vx::VarType::Bool: return v.boolVal ? "BOOL:-1" : "BOOL:0";
    case vx::VarType::Bstr: return "BSTR:" + vx::to_utf8(v.bstrVal);
    case vx::VarType::Dispatch: {
      auto* r = dynamic_cast<RecordingObject*>(v.pdispVal.get());
      return "DISPATCH:" + (r ? r->label() : std::string(v.pdispVal ? "?" : "null"));
    }
  }
  return "?";
}

vx::HRESULT RecordingObject::GetIDsOfNames(const std::u16string& name, vx::DISPID* id) {
  // Names are upper-cased, so lookups ignore ASCII case and failLookup keys must be upper case.
  // The lookup is journaled even when it then fails, and a failed lookup registers no name.
  std::string n = vx::ascii_upper(vx::to_utf8(name));
  j_->lines.push_back(label_ + " lookup " + n);
  auto f = j_->failLookup.find(n);
  if (f != j_->failLookup.end()) return f->second;
  // The DISPID is the index plus one, so the first new name gets 1 and a repeated name gets its
  // old number.
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == n) { *id = static_cast<vx::DISPID>(i + 1); return 0; }
  names_.push_back(n);
  *id = static_cast<vx::DISPID>(names_.size());
  return 0;
}

vx::HRESULT RecordingObject::Invoke(vx::DISPID id, uint16_t flags, std::vector<vx::Variant>& args,
                                    const std::vector<vx::DISPID>& named, vx::Variant* result,
                                    vx::ExcepInfo* excep) {
  // Only DISPIDs handed out by GetIDsOfNames are valid; at() throws for any other.
  const std::string& n = names_.at(static_cast<size_t>(id - 1));
  std::string line = label_ + " invoke " + n + " flags=" + std::to_string(flags);
  if (!named.empty()) line += " named=" + std::to_string(named[0]);
  line += " [";
  for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + describe(args[i]);
  line += "]";
  j_->lines.push_back(line);
  auto f = j_->failInvoke.find(n);
  // An onlyFlags of 0 fails every call; otherwise the flags must match exactly. The exception
  // record is copied only when the caller passed one.
  if (f != j_->failInvoke.end() && (f->second.onlyFlags == 0 || f->second.onlyFlags == flags)) {
    if (excep) *excep = f->second.excep;
    return f->second.hr;
  }
  // FIELDS always yields a child labelled "fields"; ITEM yields "field1", "field2" and so on, from
  // a counter shared by every object on the journal.
  if (result && (n == "FIELDS" || n == "ITEM")) {
    std::string child = n == "FIELDS" ? "fields" : "field" + std::to_string(j_->nextObject++);
    *result = vx::Variant::dispatch(std::make_shared<RecordingObject>(j_, child));
  }
  return 0;
}

// Keeps the factory that was in force, so destroying this one puts that one back.
RecordingFactory::RecordingFactory() : previous_(vx::set_object_factory(this)) {}
RecordingFactory::~RecordingFactory() { vx::set_object_factory(previous_); }

vx::HRESULT RecordingFactory::Create(const std::u16string& progId,
                                     std::shared_ptr<vx::Dispatch>* out) {
  std::string id = vx::to_utf8(progId);
  // The create is journaled before the failure check, so failed creations appear in the lines too.
  journal->lines.push_back("create " + id);
  auto f = journal->failCreate.find(id);
  if (f != journal->failCreate.end()) return f->second;
  *out = std::make_shared<RecordingObject>(journal, id);
  return 0;
}

}  // namespace vxtest
