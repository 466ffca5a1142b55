/*
 * A configuration object whose Fields collection hands out Field objects, each bound to one name.
 * Every Field reads and writes the one FieldStore the configuration owns. Assignments wait in a
 * pending map until Fields.Update moves them into the committed map, and only committed values are
 * returned by setting().
 */
#include "configuration.h"

#include "platform/text.h"

namespace vx::messaging {
namespace {

// One field of the collection: its Value reads and assigns the store.
class Field : public AutomationObject {
 public:
  Field(std::shared_ptr<FieldStore> store, std::string name) {
    property(
        u"Value", [store, name] { return store->read(name); },
        [store, name](const Variant& v) {
          // Object values are refused with a type mismatch; any other variant is stored as given.
          if (v.vt == VarType::Dispatch) throw CallError{DISP_E_TYPEMISMATCH_};
          store->assign(name, v);
        });
    property(u"Name", [name] { return Variant::bstr(to_u16(name)); });
  }
};

class Fields : public AutomationObject {
 public:
  explicit Fields(std::shared_ptr<FieldStore> store) {
    auto item = [store](const std::vector<Variant>& args) {
      if (args.size() != 1) throw CallError{DISP_E_BADPARAMCOUNT_};
      if (args[0].vt != VarType::Bstr) throw CallError{DISP_E_TYPEMISMATCH_};
      // Each Item call makes a new Field for any name, so an unset name reads as an empty Variant.
      return Variant::dispatch(std::make_shared<Field>(store, to_utf8(args[0].bstrVal)));
    };
    method(u"Item", item);
    method(u"Update", [store](const std::vector<Variant>& args) {
      if (!args.empty()) throw CallError{DISP_E_BADPARAMCOUNT_};
      store->commit();
      return Variant();
    });
  }
};

}  // namespace

// ASCII upper-casing makes names that differ only in letter case share one entry.
std::string FieldStore::key(const std::string& fullName) { return ascii_upper(fullName); }

Variant FieldStore::read(const std::string& fullName) const {
  const std::string k = key(fullName);
  if (auto it = pending_.find(k); it != pending_.end()) return it->second;
  if (auto it = committed_values_.find(k); it != committed_values_.end()) return it->second;
  return Variant();
}

void FieldStore::assign(const std::string& fullName, Variant v) {
  pending_[key(fullName)] = std::move(v);
}

void FieldStore::commit() {
  // A pending value replaces the committed one under the same key.
  for (auto& [k, v] : pending_) committed_values_[k] = std::move(v);
  pending_.clear();
  committed_ = true;
}

std::optional<Variant> FieldStore::setting(const std::string& field) const {
  // For example, "smtpserver" is looked up as the namespace followed by "smtpserver", upper-cased.
  auto it = committed_values_.find(key(kFieldNamespace + field));
  if (it == committed_values_.end()) return std::nullopt;
  return it->second;
}

Configuration::Configuration() : store_(std::make_shared<FieldStore>()) {
  fields_ = std::make_shared<Fields>(store_);
  property(u"Fields", [this] { return Variant::dispatch(fields_); });
}

std::shared_ptr<Dispatch> make_configuration() { return std::make_shared<Configuration>(); }

}  // namespace vx::messaging
