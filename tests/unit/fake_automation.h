// A recording automation server for tests: every object accepts any member
// name, and every lookup, invoke and release is written to one shared
// journal.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/object_factory.h"
#include "platform/text.h"

namespace vxtest {

struct Journal {
  std::vector<std::string> lines;
  // Member names (upper case) whose Invoke fails, with the HRESULT and an
  // optional exception record (used when the HRESULT is DISP_E_EXCEPTION).
  struct Failure {
    vx::HRESULT hr;
    vx::ExcepInfo excep;
    uint16_t onlyFlags = 0;  // 0: any flags
  };
  std::map<std::string, Failure> failInvoke;
  std::map<std::string, vx::HRESULT> failLookup;  // names whose lookup fails
  std::map<std::string, vx::HRESULT> failCreate;  // ProgIDs whose creation fails
  int nextObject = 1;
};

std::string describe(const vx::Variant& v);

class RecordingObject : public vx::Dispatch {
 public:
  RecordingObject(std::shared_ptr<Journal> j, std::string label)
      : j_(std::move(j)), label_(std::move(label)) {}
  ~RecordingObject() override { j_->lines.push_back(label_ + " release"); }
  vx::HRESULT GetIDsOfNames(const std::u16string& name, vx::DISPID* id) override;
  vx::HRESULT Invoke(vx::DISPID id, uint16_t flags, std::vector<vx::Variant>& args,
                     const std::vector<vx::DISPID>& named, vx::Variant* result,
                     vx::ExcepInfo* excep) override;
  const std::string& label() const { return label_; }

 private:
  std::shared_ptr<Journal> j_;
  std::string label_;
  std::vector<std::string> names_;  // DISPID = index + 1
};

// Creates RecordingObjects for any ProgID (labelled by ProgID) unless the
// journal says the creation fails. Puts itself in force while it lives.
class RecordingFactory : public vx::ObjectFactory {
 public:
  RecordingFactory();
  ~RecordingFactory() override;
  vx::HRESULT Create(const std::u16string& progId, std::shared_ptr<vx::Dispatch>* out) override;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();

 private:
  vx::ObjectFactory* previous_;
};

}  // namespace vxtest
