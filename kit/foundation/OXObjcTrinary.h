#pragma once
// A three-valued truth value (no, yes, unknown) as a plain 64-bit enumeration,
// OXObjcTrinaryRaw, and as an enumeration class (OXEnum.h), OXObjcTrinary, with
// its value-box operations.
//
//   auto answer = ox::OXObjcTrinary::trinaryWithBool(flag);   // OXObjcTrinaryYes or OXObjcTrinaryNo
//   if (answer->rawValue() == ox::OXObjcTrinaryUnknown) ask();
//
// Threading: any thread.

#include "kit/foundation/OXEnum.h"

namespace ox {

enum OXObjcTrinaryRaw : std::uint64_t {
    OXObjcTrinaryNo = 0,
    OXObjcTrinaryYes = 1,
    OXObjcTrinaryUnknown = 2,
};

class OXObjcTrinary : public OXEnumeration<OXObjcTrinary, OXObjcTrinaryRaw> {
    OX_CLASS(OXObjcTrinary, Object)
public:
    using OXEnumeration::OXEnumeration;
    static constexpr std::array<Member, 3> members{{
        {"OXObjcTrinaryNo", OXObjcTrinaryNo},
        {"OXObjcTrinaryYes", OXObjcTrinaryYes},
        {"OXObjcTrinaryUnknown", OXObjcTrinaryUnknown},
    }};
    static Ref no() { return enumWithName("OXObjcTrinaryNo"); }
    static Ref yes() { return enumWithName("OXObjcTrinaryYes"); }
    static Ref unknown() { return enumWithName("OXObjcTrinaryUnknown"); }
    static Ref trinaryWithBool(bool value) { return enumWithValue(value ? OXObjcTrinaryYes : OXObjcTrinaryNo); }
};

inline ValueBox valueWithOXObjcTrinary(OXObjcTrinaryRaw value) { return OXObjcTrinary::box(value); }
inline OXObjcTrinaryRaw OXObjcTrinaryValue(const ValueBox& box) { return OXObjcTrinary::unbox(box); }

}  // namespace ox
