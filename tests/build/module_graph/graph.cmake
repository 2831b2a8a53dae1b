# Two modules: upper links lower; lower shows only pub.h to the others.
list(APPEND QV_MODULES lower)
set(QV_DIR_lower src/lower)
set(QV_BELOW_lower )
set(QV_PUBLIC_lower lower/pub.h)
list(APPEND QV_MODULES upper)
set(QV_DIR_upper src/upper)
set(QV_BELOW_upper lower)
set(QV_PUBLIC_upper upper/api.h)
