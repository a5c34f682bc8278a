/* tools/identity.h: the identity options of sfxpack build read into the image's identity
 * (image/image.h), and what a package's image carries of it, for sfxpack info. */
#ifndef TOOLS_IDENTITY_H
#define TOOLS_IDENTITY_H

#include <utility>
#include <vector>

struct ImageIdentity;

/* The identity options as given, in order; read once the command line is known to be
 * whole, so that a usage error is told first and bad identity input is refused (exit 1)
 * without the synopsis. */
typedef struct IdentityOptions {
    std::vector<std::pair<const char *, const char *> > given;   /* option, value */
} IdentityOptions;

/* Keeps one identity option (--icon, --version-info, --execution-level, --notice). */
void IdentityOption(IdentityOptions *options, const char *option, const char *value);
/* The identity the options give, the icon file read and the notice checked against its
 * code page (0: 1252); 0 after a message naming the option and its file or key: a value
 * refused, a file that is no icon this can store, an option (a version key) given twice. */
int ReadIdentity(const IdentityOptions *options, unsigned codePage, ImageIdentity *identity);
/* Prints the icon sizes, version strings, manifest level and notice of the package's
 * image. */
void DescribeIdentity(const char *packagePath);

#endif
