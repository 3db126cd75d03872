/* Engine records built the way the engine builds them: plain C, malloc, no
 * help from the library under test. The tests hand these to the wrappers'
 * copy constructors and free them with rb_free_* afterwards. */
#ifndef ZV_TESTS_RECORD_BUILDER_H
#define ZV_TESTS_RECORD_BUILDER_H

#include "zvisam/records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rb_column {
  uint8_t type;
  int16_t frontSize;
  int16_t offset;
  int16_t length;
  const char* name;
  uint8_t keyColumn; /* stored as given, whatever the keys say */
} rb_column;

/* A schema of columnCount columns and keyCount keys; key k uses the
 * keyParts[k] columns listed from keyColumns[k]. */
DATROWSCHEMA* rb_schema(const rb_column* columns, uint8_t columnCount, const uint8_t* const* keyColumns,
                        const uint8_t* keyParts, uint8_t keyCount, const char* dataSetName);
void rb_free_schema(DATROWSCHEMA* schema);

/* Buffers given with a null pointer stay absent. */
DATENCRYPT* rb_encrypt(uint8_t method, uint8_t flags, const uint8_t* key, int16_t keyLength, const uint8_t* iv,
                       int16_t ivLength, const uint8_t* userId, int16_t userIdLength);
void rb_free_encrypt(DATENCRYPT* encrypt);

/* A set of count fields named names[i] with text data[i]. */
DATUSRFIELDSET* rb_fields(const char* const* names, const char* const* data, uint16_t count);
void rb_free_fields(DATUSRFIELDSET* set);

/* A header with every byte set to fill, format number formatNumber and the
 * three records under a new table information record. */
DATHDR* rb_header(uint8_t fill, int16_t formatNumber, DATROWSCHEMA* schema, DATENCRYPT* encrypt,
                  DATUSRFIELDSET* fields);
/* Frees the header, its table information and the three records. */
void rb_free_header(DATHDR* header);

#ifdef __cplusplus
}
#endif

#endif
