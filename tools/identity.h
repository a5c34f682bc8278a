/* tools/identity.h: the identity options of sfxpack build read into the image's identity
 * (image/image.h), and what a package's image carries of it, for sfxpack info. */
#ifndef TOOLS_IDENTITY_H
#define TOOLS_IDENTITY_H

struct ImageIdentity;

/* One identity option (--icon, --version-info, --execution-level, --notice) and its value
 * into identity; 0 after a message naming the path or key. */
int IdentityOption(ImageIdentity *identity, const char *option, const char *value);
/* The notice checked against its code page (0: 1252) and length; 0 after a message. */
int CheckNotice(const ImageIdentity *identity, const char *text, unsigned codePage);
/* Prints the icon sizes, version strings, manifest level and notice of the package's
 * image. */
void DescribeIdentity(const char *packagePath);

#endif
