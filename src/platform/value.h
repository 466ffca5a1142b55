// Values as the program holds them. The rules applied to them are in
// value_rules.h; describe() of a value for logs is in error.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vx {

class Dispatch;
struct ErrorObject;

// An automation object: one reference to a server object, and the ProgID
// when CREATEOBJECT made it.
struct AutoObject {
  std::shared_ptr<Dispatch> disp;
  std::string progId;
};

class Value {
 public:
  enum class Kind { Absent, Text, Int32, Int64, Double, Logical, Object, Error };

  Value() = default;  // the absent value
  static Value text(std::string utf8);
  static Value int32(int32_t v);
  static Value int64(int64_t v);
  static Value number(double v);
  static Value logical(bool v);
  static Value object(std::shared_ptr<AutoObject> o);
  static Value error(std::shared_ptr<ErrorObject> e);

  Kind kind() const { return kind_; }
  bool absent() const { return kind_ == Kind::Absent; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_integer() const { return kind_ == Kind::Int32 || kind_ == Kind::Int64; }

  const std::string& str() const { return text_; }  // Text
  int64_t integer() const { return int_; }           // Int32, Int64
  double dbl() const { return dbl_; }                // Double
  bool boolean() const { return bool_; }             // Logical
  const std::shared_ptr<AutoObject>& obj() const { return obj_; }
  const std::shared_ptr<ErrorObject>& err() const { return err_; }

 private:
  Kind kind_ = Kind::Absent;
  std::string text_;
  int64_t int_ = 0;
  double dbl_ = 0;
  bool bool_ = false;
  std::shared_ptr<AutoObject> obj_;
  std::shared_ptr<ErrorObject> err_;
};

}  // namespace vx
