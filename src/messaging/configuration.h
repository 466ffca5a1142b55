// "CDO.Configuration": a property bag of SMTP settings. Values are assigned
// through Fields.Item(full name).Value and come into force with
// Fields.Update; an assignment not yet committed is not used by a send.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "automation_object.h"

namespace vx::messaging {

// Every field's full name is this namespace followed by the field name.
inline constexpr const char* kFieldNamespace = "http://schemas.microsoft.com/cdo/configuration/";

// The settings a configuration holds, shared by it, its Fields collection
// and its field objects. Names are kept as given, compared without regard
// to ASCII letter case.
class FieldStore {
 public:
  Variant read(const std::string& fullName) const;  // pending, else committed
  void assign(const std::string& fullName, Variant v);
  void commit();
  bool committed() const { return committed_; }
  // A committed value by short field name (within the namespace).
  std::optional<Variant> setting(const std::string& field) const;

 private:
  static std::string key(const std::string& fullName);
  std::map<std::string, Variant> pending_;
  std::map<std::string, Variant> committed_values_;
  bool committed_ = false;
};

class Configuration : public AutomationObject {
 public:
  Configuration();
  const FieldStore& store() const { return *store_; }

 private:
  std::shared_ptr<FieldStore> store_;
  std::shared_ptr<Dispatch> fields_;
};

std::shared_ptr<Dispatch> make_configuration();

}  // namespace vx::messaging
