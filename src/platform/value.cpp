/*
 * Builds each Value kind from the absent value, setting the kind and the one field that kind
 * reads; other fields keep their defaults.
 */
#include "value.h"

namespace vx {

Value Value::text(std::string utf8) { Value v; v.kind_ = Kind::Text; v.text_ = std::move(utf8); return v; }
// Int32 and Int64 share the 64-bit field; only the kind tells them apart.
Value Value::int32(int32_t x) { Value v; v.kind_ = Kind::Int32; v.int_ = x; return v; }
Value Value::int64(int64_t x) { Value v; v.kind_ = Kind::Int64; v.int_ = x; return v; }
Value Value::number(double x) { Value v; v.kind_ = Kind::Double; v.dbl_ = x; return v; }
Value Value::logical(bool x) { Value v; v.kind_ = Kind::Logical; v.bool_ = x; return v; }
Value Value::object(std::shared_ptr<AutoObject> o) {
  Value v; v.kind_ = Kind::Object; v.obj_ = std::move(o); return v;
}
Value Value::error(std::shared_ptr<ErrorObject> e) {
  Value v; v.kind_ = Kind::Error; v.err_ = std::move(e); return v;
}

}  // namespace vx
