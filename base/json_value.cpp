/*
 * Serializes a parsed value to JSON text by replaying it as calls on a Writer. One loop alternates
 * between emitting the value in v and, once v is null, asking the innermost open container for its
 * next child. Separators and indentation are left to the Writer.
 */
#include <vusk_base/json/value.hpp>

#include <vector>

namespace vusk_base::json {

// With an explicit stack, so a value nested as deep as the reader allows never exhausts the call stack.
void write_value(Writer& w, const Value& root) {
    struct Open {
        const Value* container;
        // Index of the next child; it moves on before that child is written, so the loop resumes
        // after it when a nested container closes.
        rapidjson::SizeType next = 0;
    };
    std::vector<Open> open;
    const Value* v = &root;
    for (;;) {
        if (v) {
            if (v->IsNull())
                w.null();
            else if (v->IsBool())
                w.boolean(v->GetBool());
            else if (v->IsUint64())
                w.uint64(v->GetUint64());
            else if (v->IsInt64())
                w.int64(v->GetInt64());
            else if (v->IsNumber())
                w.number(v->GetDouble());
            else if (v->IsString())
                w.string(text_of(*v));
            else {
                v->IsArray() ? w.begin_array() : w.begin_object();
                open.push_back({v});
            }
            v = nullptr;
        }
        if (open.empty()) return;
        auto& top = open.back();
        if (top.container->IsArray()) {
            if (top.next < top.container->Size()) {
                v = &(*top.container)[top.next++];
                continue;
            }
            w.end_array();
        } else {
            if (top.next < top.container->MemberCount()) {
                const auto member = top.container->MemberBegin() + top.next++;
                w.key(text_of(member->name));
                v = &member->value;
                continue;
            }
            w.end_object();
        }
        open.pop_back();
    }
}

std::string encode_value(const Value& v) {
    Writer w;
    write_value(w, v);
    return w.take();
}

}  // namespace vusk_base::json
