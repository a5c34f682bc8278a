/* tools/json.h: one JSON document written to a stream as it goes, for --json. */
#ifndef TOOLS_JSON_H
#define TOOLS_JSON_H

#include <stdio.h>

enum { kJsonDepth = 8 };

typedef struct Json {
    FILE *out;
    int depth;
    int items[kJsonDepth];     /* values written at each open level, for the commas */
} Json;

/* Opens the document's object; JsonEnd closes it with a line end. */
void JsonBegin(Json *json, FILE *out);
void JsonEnd(Json *json);
/* Values: with a key inside an object, with a null key inside an array. Text is written
 * with quotes, backslashes and control characters escaped. */
void JsonText(Json *json, const char *key, const char *value);
void JsonNumber(Json *json, const char *key, unsigned long long value);
void JsonBool(Json *json, const char *key, int value);
void JsonNull(Json *json, const char *key);
/* An object ('{') or array ('[') as the next value, and its end. */
void JsonOpen(Json *json, const char *key, char bracket);
void JsonClose(Json *json, char bracket);

#endif
