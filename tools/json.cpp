/* tools/json.cpp: a JSON document written as it goes. */
#include "tools/json.h"

// Streams one JSON object straight to a FILE, keeping only a count of values per open level. The
// value writers and JsonOpen go through Key, which places commas from that count, so JsonBegin
// must run first.
static void Quoted(FILE *out, const char *text)
{
    fputc('"', out);
    // Read as unsigned, so that bytes from 0x80 up, as in UTF-8, do not compare below 0x20 and get
    // escaped.
    for (const unsigned char *c = (const unsigned char *)text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            fprintf(out, "\\%c", *c);
        else if (*c < 0x20 || *c == 0x7F)
            fprintf(out, "\\u%04x", *c);
        else
            fputc(*c, out);
    }
    fputc('"', out);
}

/* The comma before a value and its key. */
static void Key(Json *json, const char *key)
{
    // The count before the increment decides: 0 for a level's first value, so no comma.
    if (json->items[json->depth]++)
        fputc(',', json->out);
    if (key) {
        Quoted(json->out, key);
        fputc(':', json->out);
    }
}

void JsonBegin(Json *json, FILE *out)
{
    json->out = out;
    json->depth = 0;
    json->items[0] = 0;
    fputc('{', out);
}

void JsonEnd(Json *json)
{
    fputs("}\n", json->out);
}

void JsonText(Json *json, const char *key, const char *value)
{
    Key(json, key);
    Quoted(json->out, value);
}

void JsonNumber(Json *json, const char *key, unsigned long long value)
{
    Key(json, key);
    fprintf(json->out, "%llu", value);
}

void JsonBool(Json *json, const char *key, int value)
{
    Key(json, key);
    fputs(value ? "true" : "false", json->out);
}

void JsonNull(Json *json, const char *key)
{
    Key(json, key);
    fputs("null", json->out);
}

void JsonOpen(Json *json, const char *key, char bracket)
{
    // The bracket counts as a value of the enclosing level, so this comes before depth moves.
    Key(json, key);
    fputc(bracket, json->out);
    if (json->depth + 1 < kJsonDepth)
        json->items[++json->depth] = 0;
}

void JsonClose(Json *json, char bracket)
{
    fputc(bracket == '[' ? ']' : '}', json->out);
    if (json->depth > 0)
        --json->depth;
}
