#include <vusk_base/json/value.hpp>

namespace vusk_base::json {


void write_value(Writer& w, const Value& v) {
    if (v.IsNull())
        w.null();
    else if (v.IsBool())
        w.boolean(v.GetBool());
    else if (v.IsUint64())
        w.uint64(v.GetUint64());
    else if (v.IsInt64())
        w.int64(v.GetInt64());
    else if (v.IsNumber())
        w.number(v.GetDouble());
    else if (v.IsString())
        w.string(text_of(v));
    else if (v.IsArray()) {
        w.begin_array();
        for (const auto& item : v.GetArray())
            write_value(w, item);
        w.end_array();
    } else {
        w.begin_object();
        for (const auto& member : v.GetObject()) {
            w.key(text_of(member.name));
            write_value(w, member.value);
        }
        w.end_object();
    }
}

std::string encode_value(const Value& v) {
    Writer w;
    write_value(w, v);
    return w.take();
}

}  // namespace vusk_base::json
