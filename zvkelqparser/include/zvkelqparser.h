/* zvkelqparser: the Kelq query parser.
 *
 * A caller describes the columns of one table to a parser handle, asks for a
 * query text to be parsed against them and reads the chain of statement
 * records that comes back. The parser only describes the query; it never
 * touches a table.
 *
 * Every function here is a plain C export returning 1 (success) or 0; none of
 * them lets an exception escape. Statement records are allocated with the C
 * runtime's calloc, so they stay valid after the handle is freed, until
 * FreeKelqStatement releases them.
 *
 * The records below are read directly from memory. Their fields keep one
 * order; on 32-bit builds the offsets noted beside them are binding (the
 * reserved fields fill what would otherwise be holes), on 64-bit builds the
 * pointers take their natural width and alignment.
 */
#ifndef ZVKELQPARSER_H_
#define ZVKELQPARSER_H_

#include <stdint.h>

#if defined(__GNUC__)
#define ZVKELQ_API __attribute__((visibility("default")))
#else
#define ZVKELQ_API
#endif

/* Every export is noexcept for C++ callers: none lets an exception out
 * (each runs its body through the library's export guard). */
#ifdef __cplusplus
#define ZVKELQ_NOEXCEPT noexcept
#else
#define ZVKELQ_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Column type codes that can carry values. */
enum {
  KELQ_TYPE_TEXT = 12,
  KELQ_TYPE_YEAR_MONTH = 15, /* six digits YYYYMM */
  KELQ_TYPE_DATE = 16,       /* date, date-time or time; see the form codes */
  KELQ_TYPE_NUMBER_17 = 17,  /* signed fixed-point numbers */
  KELQ_TYPE_NUMBER_18 = 18,
  KELQ_TYPE_NUMBER_19 = 19
};

/* Value form codes (KelqCondition.formCode). */
enum {
  KELQ_FORM_YEAR = 100,
  KELQ_FORM_YEAR_MONTH = 101,
  KELQ_FORM_DATE = 103,
  KELQ_FORM_DATE_HM = 104,
  KELQ_FORM_DATE_HMS = 105,
  KELQ_FORM_DATE_MS = 106,
  KELQ_FORM_TIME_HM = 108,
  KELQ_FORM_TIME_HMS = 109,
  KELQ_FORM_TIME_MS = 110,
  KELQ_FORM_QUARTER = 111,
  KELQ_FORM_WEEK = 112,
  KELQ_FORM_HALF_YEAR = 113,
  KELQ_FORM_DAY_NUMBER = 114,
  KELQ_FORM_RESERVED = 115
};

/* Aggregate codes (KelqAggregate.code). */
enum {
  KELQ_AGG_NONE = 1,
  KELQ_AGG_SUM = 2,
  KELQ_AGG_AVG = 3,
  KELQ_AGG_MAX = 4,
  KELQ_AGG_MIN = 5,
  KELQ_AGG_COUNT = 6,
  KELQ_AGG_SUMP = 7,
  KELQ_AGG_SUMN = 8,
  KELQ_AGG_SUMAP = 9,
  KELQ_AGG_SUMAN = 10,
  KELQ_AGG_TOP = 11,
  KELQ_AGG_BOTTOM = 12
};

/* Argument kinds (KelqAggregate.argumentKind). */
enum {
  KELQ_ARG_COLUMN = 0,     /* a single column name, or empty; no tokens */
  KELQ_ARG_EXPRESSION = 1, /* an expression of more than one token */
  KELQ_ARG_ROWS = 2,       /* COUNT(r) */
  KELQ_ARG_ALL = 3         /* COUNT(a), COUNT(column) or COUNT() */
};

/* Comparison kinds (KelqConditionValue.comparison). */
enum {
  KELQ_CMP_NONE = 0,    /* patterns only, or nothing */
  KELQ_CMP_EQUAL = 1,   /* value1 */
  KELQ_CMP_BETWEEN = 2, /* value1..value2 */
  KELQ_CMP_UP_TO = 3,   /* ..value2 */
  KELQ_CMP_FROM = 4,    /* value1.. */
  KELQ_CMP_BELOW = 5,   /* <value2 */
  KELQ_CMP_ABOVE = 6    /* >value1 */
};

/* Conjunctions (KelqConditionValue.conjunction). */
enum { KELQ_CONJ_OR = 0, KELQ_CONJ_AND = 1, KELQ_CONJ_LAST = 255 };

/* Pattern segment kinds. */
enum { KELQ_SEGMENT_LITERAL = 1, KELQ_SEGMENT_ANY_ONE = 2, KELQ_SEGMENT_ANY_RUN = 3 };

/* One token of an aggregate expression, in postfix order. 32-bit offsets in
 * the comments; the record is 112 bytes on every build. */
typedef struct KelqExprToken {
  uint8_t isOperator;   /*   0: 0 operand, 1 operator */
  uint8_t operandKind;  /*   1: 0 column, 1 number */
  char op;              /*   2: '+', '-', '*', '/'; a blank for operands */
  uint8_t reserved3;    /*   3 */
  uint16_t column;      /*   4: column index of a column operand */
  char number[100];     /*   6: sign and all digits of a number, no point */
  int16_t intDigits;    /* 106: digits before the point (column: its size) */
  int16_t fracDigits;   /* 108: digits after the point (column: its scale) */
  uint8_t reserved110[2];
} KelqExprToken;

/* A wildcard pattern segment of value 3 or 4. 12 bytes. */
typedef struct KelqPatternSegment {
  uint8_t kind; /* 0: KELQ_SEGMENT_* */
  uint8_t reserved1[3];
  int32_t offset; /* 4: position in the stored pattern */
  int32_t length; /* 8: 1 for '*' */
} KelqPatternSegment;

/* One value of a condition. 56 bytes on 32-bit builds. */
typedef struct KelqConditionValue {
  char* value1;                  /*  0: single value or lower bound */
  char* value2;                  /*  4: upper bound */
  char* value3;                  /*  8: pattern after the first ':' */
  char* value4;                  /* 12: pattern after the second ':' */
  KelqPatternSegment* segments3; /* 16 */
  KelqPatternSegment* segments4; /* 20 */
  uint16_t segmentCount3;        /* 24 */
  uint16_t segmentCount4;        /* 26 */
  int32_t length1;               /* 28 */
  int32_t length2;               /* 32 */
  int32_t length3;               /* 36 */
  int32_t length4;               /* 40 */
  int32_t ePrefix3;              /* 44: value 3 written with the E prefix */
  int32_t ePrefix4;              /* 48 */
  uint8_t conjunction;           /* 52: KELQ_CONJ_* with the next value */
  uint8_t comparison;            /* 53: KELQ_CMP_* */
  uint8_t reserved54[2];
} KelqConditionValue;

/* One OR-group of ANDed values, reduced to one key range. 24 bytes. */
typedef struct KelqRangeGroup {
  uint16_t* valueIndices; /*  0: indices into the condition's values */
  uint16_t valueCount;    /*  4 */
  uint16_t reserved6;
  char* lowerBound;    /*  8 */
  char* upperBound;    /* 12 */
  int32_t lowerLength; /* 16 */
  int32_t upperLength; /* 20 */
} KelqRangeGroup;

/* Key ranges of one catalogue column in one statement. 20 bytes. */
typedef struct KelqColumnRange {
  int16_t conditionIndex; /*  0: -1 when the column has no condition */
  uint16_t columnType;    /*  2: 0 when the column has no condition */
  KelqRangeGroup* groups; /*  4 */
  uint16_t groupCount;    /*  8 */
  uint16_t reserved10;
  int32_t* lowerOrder; /* 12: group indices by lower bound, ascending */
  int32_t* upperOrder; /* 16: group indices by upper bound, descending */
} KelqColumnRange;

/* The condition of one statement on one column. 56 bytes. */
typedef struct KelqCondition {
  uint16_t column; /*  0 */
  uint16_t reserved2;
  KelqConditionValue* values; /*  4 */
  uint16_t valueCount;        /*  8 */
  uint8_t negated;            /* 10: '!' on the item */
  uint8_t formCode;           /* 11: 0 or a KELQ_FORM_* code */
  uint16_t columnType;        /* 12 */
  uint16_t columnSize;        /* 14 */
  uint16_t columnScale;       /* 16 */
  uint16_t reserved18;
  int32_t columnLength; /* 20 */
  int32_t tag2;         /* 24 */
  int32_t reserved28;
  int32_t tag3;             /* 32 */
  int32_t reserved36;       /* 36: always 0 */
  int32_t atOffset;         /* 40: number of '?' after the '@' */
  int32_t atLength;         /* 44: the number after the '@' */
  int32_t tilde;            /* 48: '~' on the item */
  KelqColumnRange* range;   /* 52: the summary of this column */
} KelqCondition;

/* One aggregate of a statement. 28 bytes. */
typedef struct KelqAggregate {
  uint8_t code; /*  0: KELQ_AGG_* */
  uint8_t reserved1;
  uint16_t targetColumn; /*  2 */
  uint8_t argumentKind;  /*  4: KELQ_ARG_* */
  uint8_t reserved5[3];
  KelqExprToken* tokens; /*  8 */
  uint16_t tokenCount;   /* 12 */
  uint16_t reserved14;
  char* expressionText; /* 16: only for KELQ_ARG_EXPRESSION */
  uint8_t negated;      /* 20 */
  uint8_t reserved21[3];
  int32_t rowCount; /* 24: TOP and BOTTOM */
} KelqAggregate;

/* One statement; statements chain through `next`. 56 bytes. The fields up to
 * rowCount repeat the first aggregate. */
typedef struct KelqStatement {
  uint8_t aggregateCode; /*  0 */
  uint8_t reserved1;
  uint16_t targetColumn;    /*  2 */
  uint8_t negated;          /*  4 */
  uint8_t percent;          /*  5: an item carried '%' */
  uint16_t percentPosition; /*  6: 0-based item position of that item */
  uint8_t argumentKind;     /*  8 */
  uint8_t reserved9[3];
  KelqExprToken* tokens; /* 12 */
  uint16_t tokenCount;   /* 16 */
  uint16_t reserved18;
  char* expressionText;      /* 20 */
  KelqCondition* conditions; /* 24 */
  uint16_t conditionCount;   /* 28 */
  uint16_t reserved30;
  int32_t rowCount;          /* 32 */
  KelqAggregate* aggregates; /* 36 */
  uint16_t aggregateCount;   /* 40: at least 1 */
  uint16_t reserved42;
  KelqColumnRange* columnRanges; /* 44: one per catalogue column */
  uint16_t columnRangeCount;     /* 48 */
  uint16_t reserved50;
  struct KelqStatement* next; /* 52 */
} KelqStatement;

/* The parser handle is opaque to callers. */
typedef struct KelqParserHandle KelqParserHandle;

/* A new, empty handle; null when memory is exhausted. */
ZVKELQ_API KelqParserHandle* AllocKelqParserHandle(void) ZVKELQ_NOEXCEPT;

/* Appends a column (its index is its position in registration order). name is
 * required; alias may be null. Returns 1, or 0 for a null handle or name, an
 * exhausted heap, or more than 32768 columns. */
ZVKELQ_API int32_t AddColumnToParser(KelqParserHandle* handle, const char* name, const char* alias,
                                     uint16_t type, uint16_t size, uint16_t scale, int32_t tag1,
                                     int32_t length, int32_t tag2, int32_t tag3, uint8_t hidden) ZVKELQ_NOEXCEPT;

/* The longest query text ParseKelqQuery accepts, in bytes (terminator not
 * counted). A longer text fails before anything is allocated for it. */
enum { KELQ_MAX_QUERY_LENGTH = 1048576 };

/* Parses a zero-terminated query text of at most KELQ_MAX_QUERY_LENGTH bytes.
 * On success returns 1 and stores the head of the statement chain in
 * *statement; otherwise returns 0 and leaves *statement null. */
ZVKELQ_API int32_t ParseKelqQuery(KelqParserHandle* handle, const char* query,
                                  KelqStatement** statement) ZVKELQ_NOEXCEPT;

/* Frees a chain returned by ParseKelqQuery and sets *statement to null.
 * Returns 0 when statement or *statement is null. */
ZVKELQ_API int32_t FreeKelqStatement(KelqStatement** statement) ZVKELQ_NOEXCEPT;

/* Frees the handle and every column description; null is ignored. */
ZVKELQ_API void FreeKelqParserHandle(KelqParserHandle* handle) ZVKELQ_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZVKELQPARSER_H_ */
