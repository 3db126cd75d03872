/*
 * Assembles schema, encryption, user-field and header records as trees of zero-filled heap blocks,
 * and takes them apart again. Strings and byte buffers passed in are copied, so the caller keeps
 * its own, but the records given to rb_header are linked in uncopied and go when rb_free_header
 * runs. The schema and field-set free functions follow the counts and links their builders set, so
 * these must stay intact until then. A failed allocation ends the process, so no builder returns
 * null.
 */
#include "record_builder.h"

#include <stdlib.h>
#include <string.h>

/* A size of zero still asks for one byte, because calloc may answer a zero request with null,
   which would be taken for a failure here. */
static void* zalloc(size_t size) {
  void* p = calloc(1, size ? size : 1);
  if (p == NULL) abort();
  return p;
}

/* The terminator is the extra zeroed byte, which the memcpy leaves alone. */
static char* text_copy(const char* text) {
  if (text == NULL) return NULL;
  char* copy = zalloc(strlen(text) + 1);
  memcpy(copy, text, strlen(text));
  return copy;
}

/* Null stays null, while a non-null pointer with size 0 gives a real block, so an absent buffer
   and an empty one stay distinct. */
static uint8_t* bytes_copy(const uint8_t* bytes, size_t size) {
  if (bytes == NULL) return NULL;
  uint8_t* copy = zalloc(size);
  memcpy(copy, bytes, size);
  return copy;
}

DATROWSCHEMA* rb_schema(const rb_column* columns, uint8_t columnCount, const uint8_t* const* keyColumns,
                        const uint8_t* keyParts, uint8_t keyCount, const char* dataSetName) {
  DATROWSCHEMA* schema = zalloc(sizeof *schema);
  schema->hashValue1 = 0x1122334455667788ull;
  schema->hashValue2 = 0x99AABBCCDDEEFF00ull;
  schema->hashValue3 = 0xCAFEF00Du;
  /* Hashes and row lengths are fixed, not computed from the columns, so they need not agree with
     the offsets and lengths given. */
  schema->minRowLength = 10;
  schema->maxRowLength = 200;
  schema->columnCount = columnCount;
  schema->columns = zalloc(sizeof(DATCOLUMNDESC*) * columnCount);
  for (uint8_t c = 0; c < columnCount; ++c) {
    DATCOLUMNDESC* column = zalloc(sizeof *column);
    column->type = columns[c].type;
    column->backSize = 3;
    column->frontSize = columns[c].frontSize;
    column->flags = 0x85;
    column->storageOffset = columns[c].offset;
    column->storageLength = columns[c].length;
    column->name = text_copy(columns[c].name);
    column->keyColumn = columns[c].keyColumn;
    schema->columns[c] = column;
  }
  schema->keyCount = keyCount;
  schema->keys = zalloc(sizeof(DATKEYDESC*) * keyCount);
  for (uint8_t k = 0; k < keyCount; ++k) {
    DATKEYDESC* key = zalloc(sizeof *key);
    key->columnCount = keyParts[k];
    key->columns = bytes_copy(keyColumns[k], keyParts[k]);
    schema->keys[k] = key;
  }
  if (dataSetName != NULL) {
    schema->dataSetName = text_copy(dataSetName);
    /* The length leaves out the terminator: "abc" gives 3. Without a name, the zero fill leaves a
       null pointer and length 0. */
    schema->dataSetNameLength = (int16_t)strlen(dataSetName);
  }
  return schema;
}

void rb_free_schema(DATROWSCHEMA* schema) {
  if (schema == NULL) return;
  for (uint8_t c = 0; c < schema->columnCount; ++c) {
    free(schema->columns[c]->name);
    free(schema->columns[c]);
  }
  free(schema->columns);
  for (uint8_t k = 0; k < schema->keyCount; ++k) {
    free(schema->keys[k]->columns);
    free(schema->keys[k]);
  }
  free(schema->keys);
  free(schema->dataSetName);
  free(schema);
}

DATENCRYPT* rb_encrypt(uint8_t method, uint8_t flags, const uint8_t* key, int16_t keyLength, const uint8_t* iv,
                       int16_t ivLength, const uint8_t* userId, int16_t userIdLength) {
  DATENCRYPT* encrypt = zalloc(sizeof *encrypt);
  encrypt->method = method;
  encrypt->flags = flags;
  encrypt->codePage = 1252;
  /* A negative length would become a huge size_t, so it copies nothing, yet keyLength still stores
     it as given. */
  encrypt->key = bytes_copy(key, keyLength > 0 ? (size_t)keyLength : 0);
  encrypt->keyLength = keyLength;
  encrypt->iv = bytes_copy(iv, ivLength > 0 ? (size_t)ivLength : 0);
  encrypt->ivLength = ivLength;
  encrypt->userId = bytes_copy(userId, userIdLength > 0 ? (size_t)userIdLength : 0);
  encrypt->userIdLength = userIdLength;
  return encrypt;
}

void rb_free_encrypt(DATENCRYPT* encrypt) {
  if (encrypt == NULL) return;
  free(encrypt->key);
  free(encrypt->iv);
  free(encrypt->userId);
  /* rb_encrypt leaves password null, which free ignores; a test that sets it must use a heap
     block. */
  free(encrypt->password);
  free(encrypt);
}

DATUSRFIELDSET* rb_fields(const char* const* names, const char* const* data, uint16_t count) {
  DATUSRFIELDSET* set = zalloc(sizeof *set);
  set->count = count;
  set->reserved = 0xBEEF;
  /* link addresses the pointer to fill next, first set->first and then the next of the newest
     field. This keeps the fields in argument order, and the zeroed next of the last one ends the
     list. */
  DATUSRFIELD** link = &set->first;
  for (uint16_t i = 0; i < count; ++i) {
    DATUSRFIELD* field = zalloc(sizeof *field);
    field->leadingWord = 0xA0000000u + i;
    field->fieldType = 9;
    field->name = text_copy(names[i]);
    field->dataLength = (uint16_t)strlen(data[i]);
    /* The copy has no terminator, so dataLength is its only bound. */
    field->data = bytes_copy((const uint8_t*)data[i], field->dataLength);
    *link = field;
    link = &field->next;
  }
  return set;
}

void rb_free_fields(DATUSRFIELDSET* set) {
  if (set == NULL) return;
  DATUSRFIELD* field = set->first;
  while (field != NULL) {
    /* next must be read before the field that holds it is freed. */
    DATUSRFIELD* next = field->next;
    free(field->name);
    free(field->data);
    free(field);
    field = next;
  }
  free(set);
}

DATHDR* rb_header(uint8_t fill, int16_t formatNumber, DATROWSCHEMA* schema, DATENCRYPT* encrypt,
                  DATUSRFIELDSET* fields) {
  DATHDR* header = zalloc(sizeof *header);
  /* This also overwrites the zero fill, so formatNumber and tableInfo must be set after it; the
     other members keep the fill pattern. */
  memset(header, fill, sizeof *header);
  header->formatNumber = formatNumber;
  DATTABLEINFO* info = zalloc(sizeof *info);
  info->rowSchema = schema;
  info->encrypt = encrypt;
  info->userFields = fields;
  header->tableInfo = info;
  return header;
}

/* The header must have a tableInfo, but the three records under it may be null. */
void rb_free_header(DATHDR* header) {
  if (header == NULL) return;
  rb_free_schema(header->tableInfo->rowSchema);
  rb_free_encrypt(header->tableInfo->encrypt);
  rb_free_fields(header->tableInfo->userFields);
  free(header->tableInfo);
  free(header);
}
