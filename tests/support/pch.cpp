// Carries the precompiled test headers; nothing else.
