/*
 * Decodes vs_3_0 and ps_3_0 token streams into one line of text per instruction and checks them
 * against a set of shader model 3 rules. Both walks share the operation table and the register
 * decoding. shader_validate runs shader_disassemble first and goes on only if that reports no
 * error, because its own walk relies on the instruction lengths and stops at the end token without
 * testing size. Register names double as keys for the set of declared registers. Failures come
 * back as text, and an empty string means none was found.
 */
#include "gcm/shader_check.h"
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace {

// Operation: name, destination count, source count (-1: not an arithmetic form).
struct OpInfo
{
    const char* name;
    int dsts;
    int srcs;
    bool scalar;      // sources must replicate one component
};

const std::map<u32, OpInfo>& op_table()
{
    // Built once, on the first call. Declarations (31 and 81) are left out because both walks
    // handle them apart, and texkill's one operand counts as a destination since it is decoded as
    // one.
    static const std::map<u32, OpInfo> t = {
        {1, {"mov", 1, 1, false}}, {2, {"add", 1, 2, false}}, {4, {"mad", 1, 3, false}},
        {5, {"mul", 1, 2, false}}, {6, {"rcp", 1, 1, true}}, {7, {"rsq", 1, 1, true}},
        {8, {"dp3", 1, 2, false}}, {9, {"dp4", 1, 2, false}}, {10, {"min", 1, 2, false}},
        {11, {"max", 1, 2, false}}, {12, {"slt", 1, 2, false}}, {13, {"sge", 1, 2, false}},
        {14, {"exp", 1, 1, true}}, {15, {"log", 1, 1, true}}, {16, {"lit", 1, 1, false}},
        {19, {"frc", 1, 1, false}}, {27, {"loop", 0, 2, false}}, {29, {"endloop", 0, 0, false}},
        {36, {"nrm", 1, 1, false}}, {37, {"sincos", 1, 1, true}}, {41, {"ifc", 0, 2, true}},
        {43, {"endif", 0, 0, false}}, {46, {"mova", 1, 1, false}}, {65, {"texkill", 1, 0, false}},
        {66, {"texld", 1, 2, false}}, {88, {"cmp", 1, 3, false}}, {95, {"texldl", 1, 2, false}},
    };
    return t;
}

const char* comparison_name(u32 c)
{
    // Bit 0 is greater, 1 equal and 2 less, so 6 is "le"; 0 and 7 have no name.
    static const char* names[8] = {"?", "gt", "eq", "ge", "lt", "ne", "le", "?"};
    return names[c & 7];
}

u32 reg_type(u32 t)
{
    // The type is split: its low three bits are at 28-30 and its high two at 11-12. 0xA0000800
    // gives 2 | 8 = 10, a sampler.
    return (t >> 28 & 7) | (t >> 8 & 0x18);
}

std::string reg_name(u32 type, u32 index, bool pixel)
{
    char b[32];
    switch (type) {
    case 0: snprintf(b, sizeof(b), "r%u", index); break;
    case 1: snprintf(b, sizeof(b), "v%u", index); break;
    case 2: snprintf(b, sizeof(b), "c%u", index); break;
    case 3: snprintf(b, sizeof(b), pixel ? "t%u" : "a%u", index); break;
    case 6: snprintf(b, sizeof(b), "o%u", index); break;
    case 7: snprintf(b, sizeof(b), "i%u", index); break;
    case 8: snprintf(b, sizeof(b), "oC%u", index); break;
    case 10: snprintf(b, sizeof(b), "s%u", index); break;
    case 15: snprintf(b, sizeof(b), "aL"); break;
    case 17: snprintf(b, sizeof(b), index == 0 ? "vPos" : "vFace"); break;
    default: snprintf(b, sizeof(b), "?%u_%u", type, index); break;
    }
    return b;
}

std::string mask_text(u32 mask)
{
    if (mask == 0xF)
        return "";
    std::string s = ".";
    for (int i = 0; i < 4; i++)
        if (mask >> i & 1)
            s += "xyzw"[i];
    return s;
}

std::string swizzle_text(u32 swz)
{
    // 0xE4 holds 3, 2, 1, 0 from the top pair down, which is the identity .xyzw and needs no
    // suffix.
    if (swz == 0xE4)
        return "";
    u32 s[4] = {swz & 3, swz >> 2 & 3, swz >> 4 & 3, swz >> 6 & 3};
    std::string r = ".";
    if (s[0] == s[1] && s[0] == s[2] && s[0] == s[3])
        return r + "xyzw"[s[0]];
    for (u32 c : s)
        r += "xyzw"[c];
    return r;
}

bool is_replicate(u32 swz)
{
    u32 x = swz & 3;
    return (swz >> 2 & 3) == x && (swz >> 4 & 3) == x && (swz >> 6 & 3) == x;
}

const char* usage_name(u32 usage)
{
    static const char* names[14] = {"position", "blendweight", "blendindices", "normal", "psize", "texcoord",
                                    "tangent", "binormal", "tessfactor", "positiont", "color", "fog", "depth",
                                    "sample"};
    return usage < 14 ? names[usage] : "?";
}

// Read position and first error of one disassembly, passed by reference so that nested reads move
// the same pos.
struct Reader
{
    const u32* t;
    u32 size;
    u32 pos;
    bool pixel;
    std::string error;

    bool fail(const std::string& e)
    {
        // A later failure may be just a consequence of the first, so only the first is kept. The
        // number is the read position, which has usually moved beyond the token just read.
        if (error.empty())
            error = e + " at token " + std::to_string(pos);
        return false;
    }
};

// A destination parameter.
bool read_dst(Reader& r, u32 token, std::string& out, u32* type, u32* index, u32* mask)
{
    // Bit 31 marks a parameter token. Bits 20 and 21 are let through, and the caller prints bit 20
    // as _sat.
    if (!(token & 0x80000000) || (token & 0x0F002000) || (token & 0x00C00000))
        return r.fail("unexpected bits in destination");
    *type = reg_type(token);
    *index = token & 0x7FF;
    *mask = token >> 16 & 15;
    out = reg_name(*type, *index, r.pixel) + mask_text(*mask);
    return true;
}

// A source parameter with its relative-address token, if any.
bool read_src(Reader& r, u32 token, u32 end, std::string& out, u32* type, u32* index, u32* swizzle)
{
    if (!(token & 0x80000000) || (token & 0x0000C000))
        return r.fail("unexpected bits in source");
    *type = reg_type(token);
    *index = token & 0x7FF;
    *swizzle = token >> 16 & 0xFF;
    u32 mod = token >> 24 & 15;
    std::string name = reg_name(*type, *index, r.pixel);
    // Bit 13 says that a second token follows. It is consumed here, so it doesn't raise the
    // caller's source count.
    if (token & 0x2000) {
        if (r.pos >= end)
            return r.fail("missing relative-address token");
        u32 rel = r.t[r.pos++];
        // Bit 31, type 3, index 0 and swizzle 0 (.xxxx) together make 0xB0000000, which is a0.x.
        if (rel != 0xB0000000)
            return r.fail("relative-address token is not a0.x");
        name += "[a0.x]";
    }
    name += swizzle_text(*swizzle);
    switch (mod) {
    case 0: out = name; break;
    case 1: out = "-" + name; break;
    case 11: out = "abs(" + name + ")"; break;
    case 12: out = "-abs(" + name + ")"; break;
    default: return r.fail("unexpected source modifier");
    }
    return true;
}

std::string float_text(u32 bits)
{
    float f;
    memcpy(&f, &bits, 4);
    char b[32];
    // Nine significant digits are enough to read the same finite float back; 0x3F800000 prints as
    // 1.
    snprintf(b, sizeof(b), "%.9g", f);
    return b;
}

} // namespace

// size counts tokens. On failure the lines decoded before the bad instruction stay in the listing,
// and error says what stopped the walk.
ShaderListing shader_disassemble(const u32* tokens, u32 size)
{
    ShaderListing l;
    Reader r{tokens, size, 0, false, ""};
    if (size < 2 || (tokens[0] != 0xFFFE0300 && tokens[0] != 0xFFFF0300)) {
        l.error = "no vs_3_0 or ps_3_0 version token";
        return l;
    }
    r.pixel = tokens[0] == 0xFFFF0300;
    l.lines.push_back(r.pixel ? "ps_3_0" : "vs_3_0");
    r.pos = 1;
    while (r.pos < size) {
        u32 inst = tokens[r.pos++];
        if (inst == 0x0000FFFF) {
            if (r.pos != size)
                r.fail("tokens after the end token");
            break;
        }
        // length counts the tokens after this one: 0x03000002 is an add with 3, one destination
        // and two sources.
        u32 opcode = inst & 0xFFFF, control = inst >> 16 & 0xFF, length = inst >> 24 & 15;
        if (inst & 0xF0000000) {
            r.fail("unexpected bits in instruction");
            break;
        }
        u32 end = r.pos + length;
        // Checked before the operands are read, since the reads below index tokens without
        // comparing against size.
        if (end > size) {
            r.fail("instruction runs past the stream");
            break;
        }
        std::string text;
        if (opcode == 31) { // dcl
            if (length != 2) {
                r.fail("dcl length");
                break;
            }
            u32 usage = tokens[r.pos++];
            std::string dst;
            u32 type, index, mask;
            if (!read_dst(r, tokens[r.pos++], dst, &type, &index, &mask))
                break;
            // Samplers carry their texture kind in bits 27-30 of the first token; other registers
            // carry a usage in bits 0-3 and its index in 16-19, so 0x80010005 gives dcl_texcoord1.
            if (type == 10)
                text = std::string((usage >> 27 & 15) == 3 ? "dcl_cube " : (usage >> 27 & 15) == 2 ? "dcl_2d " : "dcl_? ") + dst;
            else if (type == 17)
                text = "dcl " + dst;
            else
                text = std::string("dcl_") + usage_name(usage & 15) + std::to_string(usage >> 16 & 15) + " " + dst;
        } else if (opcode == 81) { // def
            if (length != 5) {
                r.fail("def length");
                break;
            }
            std::string dst;
            u32 type, index, mask;
            if (!read_dst(r, tokens[r.pos++], dst, &type, &index, &mask))
                break;
            text = "def " + dst;
            for (int i = 0; i < 4; i++)
                text += ", " + float_text(tokens[r.pos++]);
        } else {
            auto it = op_table().find(opcode);
            if (it == op_table().end()) {
                r.fail("unknown opcode " + std::to_string(opcode));
                break;
            }
            const OpInfo& op = it->second;
            text = op.name;
            if (opcode == 41)
                text += std::string("_") + comparison_name(control);
            else if (control)
                r.fail("unexpected control bits");
            bool first = true;
            for (int i = 0; i < op.dsts && r.pos < end; i++) {
                std::string dst;
                u32 type, index, mask;
                u32 token = tokens[r.pos++];
                // Leaves only the operand loop; the stored error then ends the walk before this
                // line is added to the listing.
                if (!read_dst(r, token, dst, &type, &index, &mask))
                    break;
                // Appended before the register, so the operation reads as mov_sat r0.
                if (token & 0x00100000)
                    text += "_sat";
                text += " " + dst;
                first = false;
            }
            int srcs = 0;
            // Whatever the destinations left up to end is taken as sources, so a surplus or
            // missing one shows up in the count below.
            while (r.pos < end) {
                std::string src;
                u32 type, index, swizzle;
                if (!read_src(r, tokens[r.pos++], end, src, &type, &index, &swizzle))
                    break;
                text += (first ? " " : ", ") + src;
                first = false;
                srcs++;
            }
            if (srcs != op.srcs)
                r.fail(std::string("wrong operand count for ") + op.name);
        }
        if (r.pos != end)
            r.fail("instruction length does not match its operands");
        if (!r.error.empty())
            break;
        l.lines.push_back(text);
        // An end token leaves the loop earlier, so reaching size here means the stream ran out
        // without one.
        if (r.pos == size)
            r.fail("no end token");
    }
    l.error = r.error;
    return l;
}

// Returns the first broken rule as text, or an empty string. Declarations are collected as the
// walk meets them, so they have to precede their use.
std::string shader_validate(const u32* tokens, u32 size)
{
    ShaderListing l = shader_disassemble(tokens, size);
    if (!l.error.empty())
        return l.error;
    bool pixel = tokens[0] == 0xFFFF0300;
    std::set<std::string> declared;
    std::set<u32> outputs;
    std::vector<char> nesting;
    u32 loops = 0;
    bool body = false;
    for (u32 pos = 1; tokens[pos] != 0x0000FFFF;) {
        u32 inst = tokens[pos], opcode = inst & 0xFFFF, length = inst >> 24 & 15;
        const u32* p = tokens + pos + 1;
        // Moved on before the checks, so continue goes to the next instruction and tokens + pos
        // marks the end of this one's operands.
        pos += 1 + length;
        auto where = [&](const std::string& e) { return e + " in instruction at token " + std::to_string(p - tokens - 1); };
        if (opcode == 31 || opcode == 81) {
            if (body)
                return where("declaration after the first instruction");
            // dcl has its usage token first and the register second; def starts with the register.
            u32 type = reg_type(p[opcode == 31 ? 1 : 0]), index = p[opcode == 31 ? 1 : 0] & 0x7FF;
            if (opcode == 31) {
                u32 usage = p[0] & 15;
                if (pixel && type == 1 && usage == 0)
                    return where("pixel shader input declared as POSITION");
                if (!pixel && type == 6) {
                    if (index > 11)
                        return where("output register above o11");
                    if (!outputs.insert(index).second)
                        return where("output register declared twice");
                }
                declared.insert(reg_name(type, index, pixel));
            } else if (type == 2 && index >= (pixel ? 224u : 256u)) {
                return where("constant register out of range");
            } else {
                declared.insert(reg_name(type, index, pixel));
            }
            continue;
        }
        body = true;
        const OpInfo& op = op_table().at(opcode);
        if (opcode == 41 || opcode == 27) {
            // Tested before the push, so 24 open blocks pass and the next one fails. One stack
            // holds both kinds, which lets a wrongly interleaved ifc and loop be caught; loops
            // counts the 'l' entries alone, for their lower limit.
            if (nesting.size() >= 24)
                return where("flow control nested deeper than 24");
            nesting.push_back(opcode == 41 ? 'i' : 'l');
            if (opcode == 27 && ++loops > 4)
                return where("loops nested deeper than 4");
        } else if (opcode == 43 || opcode == 29) {
            char kind = opcode == 43 ? 'i' : 'l';
            if (nesting.empty() || nesting.back() != kind)
                return where(std::string(op.name) + " does not close the innermost block");
            nesting.pop_back();
            if (kind == 'l')
                loops--;
        }
        const u32* q = p;
        for (int i = 0; i < op.dsts; i++, q++) {
            u32 type = reg_type(*q), index = *q & 0x7FF;
            if ((*q >> 16 & 15) == 0)
                return where("empty write mask");
            // Only type 6 has to be declared before a write; pixel colour outputs (type 8) don't.
            if (type == 6 && !declared.count(reg_name(type, index, pixel)))
                return where("write to an undeclared output");
            if (type == 0 && index > 31)
                return where("temporary register out of range");
        }
        for (; q < tokens + pos; q++) {
            u32 type = reg_type(*q), index = *q & 0x7FF, swizzle = *q >> 16 & 0xFF;
            // Skips the relative-address token, which would otherwise be checked as a source of
            // its own. Type, index and swizzle have to be taken before q moves.
            if (*q & 0x2000)
                q++;
            if (op.scalar && !is_replicate(swizzle) && type != 10)
                return where(std::string(op.name) + " source without a replicate swizzle");
            // Inputs, samplers and vPos or vFace have to be declared; constants and temporaries
            // are tested for range only.
            if ((type == 1 || type == 10 || type == 17) && !declared.count(reg_name(type, index, pixel)))
                return where("read of undeclared " + reg_name(type, index, pixel));
            if (type == 2 && index >= (pixel ? 224u : 256u))
                return where("constant register out of range");
            if (type == 0 && index > 31)
                return where("temporary register out of range");
        }
    }
    // Checked once the end token is reached, by when each ifc and loop must have met its endif or
    // endloop.
    if (!nesting.empty())
        return "flow control left open";
    return "";
}
