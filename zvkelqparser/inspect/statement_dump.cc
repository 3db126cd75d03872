/*
 * Renders a chain of statements as indented text or as JSON by following the next links and, below
 * each statement, its aggregates, its conditions with their values, and its column summaries with
 * their groups. The text form joins strings made by small formatting helpers and ends each record
 * with a newline. The JSON form sends everything through one writer that tracks where commas go,
 * so calls to it must come in document order. Both take array lengths from the count stored beside
 * each pointer and leave the records unchanged. A null chain gives an empty string in the text
 * form and [] in the JSON form.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "statement_inspect.h"

namespace zv::kelq::inspect {
namespace {

// Null and empty stay apart: a null pointer gives the bare word null, an empty string gives two
// quotes. The text must be null-terminated, because its length is found by scanning.
std::string Quote(const char* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  // The loop variable is unsigned so that bytes from 0x80 up stay positive. As a negative char,
  // 0xE9 would widen to FFFFFFE9 in the hex format instead of giving two digits.
  for (const unsigned char c : std::string_view(text)) {
    // The backslash is escaped too, so a literal \x41 in the text prints as \\x41 and cannot be
    // mistaken for an escaped byte.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string Int(long long v) { return std::to_string(v); }

// An operator prints as "op +". Operands carry their integer and fraction digit counts, so column
// 2 with 5 and 2 digits prints as "col 2 (5,2)".
std::string TokenText(const KelqExprToken& t) {
  if (t.isOperator) return std::string("op ") + t.op;
  const std::string digits = "(" + Int(t.intDigits) + "," + Int(t.fracDigits) + ")";
  if (t.operandKind == 0) return "col " + Int(t.column) + " " + digits;
  // The number sits in a fixed array, so the length is capped at the array size and a missing
  // terminator cannot lead the read past the field.
  return "num " + std::string(t.number, strnlen(t.number, sizeof t.number)) + " " + digits;
}

// Tokens keep their stored postfix order: the sum of columns 0 and 1 prints both operands first
// and "op +" last. A count of 0 gives [] without reading the pointer.
std::string Tokens(const KelqExprToken* tokens, uint16_t count) {
  std::string out = "[";
  for (uint16_t i = 0; i < count; ++i) {
    if (i != 0) out += "; ";
    out += TokenText(tokens[i]);
  }
  return out + "]";
}

// Each segment prints as (kind,offset,length), so two of them may read (1,0,3) (3,3,1). The caller
// adds the braces, which is why an empty list still shows as {}.
std::string Segments(const KelqPatternSegment* segments, uint16_t count) {
  std::string out;
  for (uint16_t i = 0; i < count; ++i) {
    if (i != 0) out += ' ';
    out += '(';
    out += Int(segments[i].kind) + "," + Int(segments[i].offset) + "," + Int(segments[i].length) + ")";
  }
  return out;
}

// A bracketed, comma-separated list of indices (group orders, value indices).
template <class Index>
std::string Indices(const Index* values, uint16_t count) {
  // The count alone drives the loop, so a null pointer is fine with a count of 0; the orders of a
  // condition without values are printed that way.
  std::string out = "[";
  for (uint16_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += Int(values[i]);
  }
  return out + "]";
}

void Line(std::string& out, int indent, const std::string& text) {
  out.append(static_cast<size_t>(indent) * 2, ' ');
  out += text;
  out.push_back('\n');
}

}  // namespace

// Statements are at depth 0, their aggregates, conditions and ranges at 1, values and groups at 2.
// The number on each line is the record's position in its own array, so the condition= of a range
// line can be looked up among the condition lines above it.
std::string DumpText(const KelqStatement* chain) {
  std::string out;
  int number = 0;
  for (const KelqStatement* s = chain; s != nullptr; s = s->next, ++number) {
    // The statement holds its own copy of the first aggregate's fields. They appear here and again
    // on the line of aggregate 0, which makes a difference between the two visible.
    Line(out, 0, "statement " + Int(number) + ": aggregate=" + Int(s->aggregateCode) + " target=" +
                     Int(s->targetColumn) + " negated=" + Int(s->negated) + " kind=" + Int(s->argumentKind) +
                     " rows=" + Int(s->rowCount) + " percent=" + Int(s->percent) + "@" + Int(s->percentPosition) +
                     " text=" + Quote(s->expressionText) + " tokens=" + Tokens(s->tokens, s->tokenCount));
    for (uint16_t a = 0; a < s->aggregateCount; ++a) {
      const KelqAggregate& g = s->aggregates[a];
      Line(out, 1, "aggregate " + Int(a) + ": code=" + Int(g.code) + " target=" + Int(g.targetColumn) + " kind=" +
                       Int(g.argumentKind) + " negated=" + Int(g.negated) + " rows=" + Int(g.rowCount) +
                       " text=" + Quote(g.expressionText) + " tokens=" + Tokens(g.tokens, g.tokenCount));
    }
    for (uint16_t c = 0; c < s->conditionCount; ++c) {
      const KelqCondition& k = s->conditions[c];
      Line(out, 1, "condition " + Int(c) + ": column=" + Int(k.column) + " type=" + Int(k.columnType) + " size=" +
                       Int(k.columnSize) + " scale=" + Int(k.columnScale) + " length=" + Int(k.columnLength) +
                       " tags=" + Int(k.tag2) + "/" + Int(k.tag3) + " form=" + Int(k.formCode) + " negated=" +
                       Int(k.negated) + " tilde=" + Int(k.tilde) + " at=" + Int(k.atOffset) + "/" +
                       Int(k.atLength) + " values=" + Int(k.valueCount));
      for (uint16_t v = 0; v < k.valueCount; ++v) {
        const KelqConditionValue& x = k.values[v];
        std::string text = "value " + Int(v) + ": cmp=" + Int(x.comparison) + " conj=" + Int(x.conjunction) +
                           " v1=" + Quote(x.value1) + " v2=" + Quote(x.value2);
        // A pattern is left out only when it is null and its E flag is clear; a flag without a
        // pattern still shows, as v3=null E.
        if (x.value3 || x.ePrefix3) text += " v3=" + Quote(x.value3) + (x.ePrefix3 ? " E" : "") + " {" +
                                            Segments(x.segments3, x.segmentCount3) + "}";
        if (x.value4 || x.ePrefix4) text += " v4=" + Quote(x.value4) + (x.ePrefix4 ? " E" : "") + " {" +
                                            Segments(x.segments4, x.segmentCount4) + "}";
        Line(out, 2, text);
      }
    }
    for (uint16_t r = 0; r < s->columnRangeCount; ++r) {
      const KelqColumnRange& range = s->columnRanges[r];
      // A column without a condition still has a summary, and printing it keeps range numbers
      // equal to column numbers. A condition without values has no groups either, but its
      // condition index is 0 or more, so it takes the full line below.
      if (range.conditionIndex < 0 && range.columnType == 0 && range.groupCount == 0) {
        Line(out, 1, "range " + Int(r) + ": none");
        continue;
      }
      // Both orders list group numbers. A lower-order of [1,0] means that group 1 has the smaller
      // lower bound, while upper-order starts with the largest upper bound.
      Line(out, 1, "range " + Int(r) + ": condition=" + Int(range.conditionIndex) + " type=" + Int(range.columnType) +
                       " groups=" + Int(range.groupCount) + " lower-order=" +
                       Indices(range.lowerOrder, range.groupCount) + " upper-order=" +
                       Indices(range.upperOrder, range.groupCount));
      for (uint16_t g = 0; g < range.groupCount; ++g) {
        const KelqRangeGroup& group = range.groups[g];
        Line(out, 2, "group " + Int(g) + ": values=" + Indices(group.valueIndices, group.valueCount) +
                         " lower=" + Quote(group.lowerBound) + " upper=" + Quote(group.upperBound));
      }
    }
  }
  return out;
}

namespace {

// Appends JSON to one string and places commas with two flags instead of a stack. That is enough
// because a container that closes is itself an element of its parent, so the parent is past its
// first element. The writer does not check that brackets match or that a value follows a key;
// callers must see to both.
class JsonWriter {
 public:
  std::string& out() { return out_; }
  // The bracket counts as an element of the enclosing container, so it is separated before first_
  // is set for its own contents.
  void Open(char c) {
    Separate();
    out_.push_back(c);
    first_ = true;
  }
  void Close(char c) {
    out_.push_back(c);
    // This matters after an empty container: first_ would still be true, and the next sibling
    // would lose its comma.
    first_ = false;
  }
  // Keys are written unescaped, so they must not contain quotes or backslashes. The flag set at
  // the end makes the next value follow the colon directly.
  void Key(const char* key) {
    Separate();
    out_ += '"';
    out_ += key;
    out_ += "\":";
    after_key_ = true;
  }
  void Number(long long v) {
    Separate();
    out_ += std::to_string(v);
  }
  void String(const char* text, size_t length) {
    Separate();
    if (text == nullptr) {
      out_ += "null";
      return;
    }
    out_ += '"';
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", c);
        out_ += hex;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }
  void String(const char* text) { String(text, text ? std::strlen(text) : 0); }
  void Field(const char* key, long long v) {
    Key(key);
    Number(v);
  }
  void FieldString(const char* key, const char* text) {
    Key(key);
    String(text);
  }

 private:
  // Must run once before each key, value or opening bracket. A value right after a key only uses
  // up after_key_, since the comma was already settled when the key was written.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

// Writes the operator and operand fields for each token whatever its kind, so the objects share
// one set of keys; isOperator and operandKind tell which of them apply.
void WriteTokens(JsonWriter& w, const KelqExprToken* tokens, uint16_t count) {
  w.Open('[');
  for (uint16_t i = 0; i < count; ++i) {
    const KelqExprToken& t = tokens[i];
    w.Open('{');
    w.Field("isOperator", t.isOperator);
    w.Field("operandKind", t.operandKind);
    w.Key("op");
    w.String(&t.op, 1);
    w.Field("column", t.column);
    w.Key("number");
    w.String(t.number, strnlen(t.number, sizeof t.number));
    w.Field("intDigits", t.intDigits);
    w.Field("fracDigits", t.fracDigits);
    w.Close('}');
  }
  w.Close(']');
}

void WriteSegments(JsonWriter& w, const KelqPatternSegment* segments, uint16_t count) {
  w.Open('[');
  for (uint16_t i = 0; i < count; ++i) {
    w.Open('{');
    w.Field("kind", segments[i].kind);
    w.Field("offset", segments[i].offset);
    w.Field("length", segments[i].length);
    w.Close('}');
  }
  w.Close(']');
}

// A missing order is written as null and an existing one with no entries as [], so the two can be
// told apart.
void WriteOrder(JsonWriter& w, const char* key, const int32_t* order, uint16_t count) {
  w.Key(key);
  if (order == nullptr) {
    w.String(nullptr);
    return;
  }
  w.Open('[');
  for (uint16_t i = 0; i < count; ++i) w.Number(order[i]);
  w.Close(']');
}

}  // namespace

std::string DumpJson(const KelqStatement* chain) {
  JsonWriter w;
  w.Open('[');
  for (const KelqStatement* s = chain; s != nullptr; s = s->next) {
    w.Open('{');
    w.Field("aggregateCode", s->aggregateCode);
    w.Field("targetColumn", s->targetColumn);
    w.Field("negated", s->negated);
    w.Field("percent", s->percent);
    w.Field("percentPosition", s->percentPosition);
    w.Field("argumentKind", s->argumentKind);
    w.Key("tokens");
    // The array opened by the helper becomes the value of the key just written, so nothing may be
    // written between the two calls.
    WriteTokens(w, s->tokens, s->tokenCount);
    w.Field("tokenCount", s->tokenCount);
    w.FieldString("expressionText", s->expressionText);
    w.Field("rowCount", s->rowCount);
    w.Key("aggregates");
    w.Open('[');
    for (uint16_t a = 0; a < s->aggregateCount; ++a) {
      const KelqAggregate& g = s->aggregates[a];
      w.Open('{');
      w.Field("code", g.code);
      w.Field("targetColumn", g.targetColumn);
      w.Field("argumentKind", g.argumentKind);
      w.Key("tokens");
      WriteTokens(w, g.tokens, g.tokenCount);
      w.Field("tokenCount", g.tokenCount);
      w.FieldString("expressionText", g.expressionText);
      w.Field("negated", g.negated);
      w.Field("rowCount", g.rowCount);
      w.Close('}');
    }
    w.Close(']');
    w.Field("aggregateCount", s->aggregateCount);
    w.Key("conditions");
    w.Open('[');
    for (uint16_t c = 0; c < s->conditionCount; ++c) {
      const KelqCondition& k = s->conditions[c];
      w.Open('{');
      w.Field("column", k.column);
      w.Key("values");
      w.Open('[');
      for (uint16_t v = 0; v < k.valueCount; ++v) {
        const KelqConditionValue& x = k.values[v];
        w.Open('{');
        w.FieldString("value1", x.value1);
        w.FieldString("value2", x.value2);
        w.FieldString("value3", x.value3);
        w.FieldString("value4", x.value4);
        w.Key("segments3");
        WriteSegments(w, x.segments3, x.segmentCount3);
        w.Key("segments4");
        WriteSegments(w, x.segments4, x.segmentCount4);
        w.Field("segmentCount3", x.segmentCount3);
        w.Field("segmentCount4", x.segmentCount4);
        w.Field("length1", x.length1);
        w.Field("length2", x.length2);
        w.Field("length3", x.length3);
        w.Field("length4", x.length4);
        w.Field("ePrefix3", x.ePrefix3);
        w.Field("ePrefix4", x.ePrefix4);
        w.Field("conjunction", x.conjunction);
        w.Field("comparison", x.comparison);
        w.Close('}');
      }
      w.Close(']');
      w.Field("valueCount", k.valueCount);
      w.Field("negated", k.negated);
      w.Field("formCode", k.formCode);
      w.Field("columnType", k.columnType);
      w.Field("columnSize", k.columnSize);
      w.Field("columnScale", k.columnScale);
      w.Field("columnLength", k.columnLength);
      w.Field("tag2", k.tag2);
      w.Field("tag3", k.tag3);
      w.Field("reserved36", k.reserved36);
      w.Field("atOffset", k.atOffset);
      w.Field("atLength", k.atLength);
      w.Field("tilde", k.tilde);
      // The pointer is written as an index into this statement's summaries, which keeps the output
      // free of addresses. It must be null, giving -1, or point into columnRanges, or the
      // subtraction has no meaning.
      w.Field("range", k.range == nullptr ? -1 : k.range - s->columnRanges);
      w.Close('}');
    }
    w.Close(']');
    w.Field("conditionCount", s->conditionCount);
    w.Key("columnRanges");
    w.Open('[');
    for (uint16_t r = 0; r < s->columnRangeCount; ++r) {
      const KelqColumnRange& range = s->columnRanges[r];
      w.Open('{');
      w.Field("conditionIndex", range.conditionIndex);
      w.Field("columnType", range.columnType);
      w.Key("groups");
      w.Open('[');
      for (uint16_t g = 0; g < range.groupCount; ++g) {
        const KelqRangeGroup& group = range.groups[g];
        w.Open('{');
        w.Key("valueIndices");
        w.Open('[');
        for (uint16_t i = 0; i < group.valueCount; ++i) w.Number(group.valueIndices[i]);
        w.Close(']');
        w.Field("valueCount", group.valueCount);
        w.FieldString("lowerBound", group.lowerBound);
        w.FieldString("upperBound", group.upperBound);
        w.Field("lowerLength", group.lowerLength);
        w.Field("upperLength", group.upperLength);
        w.Close('}');
      }
      w.Close(']');
      w.Field("groupCount", range.groupCount);
      WriteOrder(w, "lowerOrder", range.lowerOrder, range.groupCount);
      WriteOrder(w, "upperOrder", range.upperOrder, range.groupCount);
      w.Close('}');
    }
    w.Close(']');
    w.Field("columnRangeCount", s->columnRangeCount);
    w.Close('}');
  }
  w.Close(']');
  // out() refers to a string inside the local writer; returning by value copies it before the
  // writer is destroyed.
  return w.out();
}

}  // namespace zv::kelq::inspect
