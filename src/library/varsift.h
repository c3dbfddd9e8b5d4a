/*
 * varsift: forward selection of explanatory variables by least squares, with
 * permutation tests of each partial F.
 *
 * The exported C interface. R loads the library and calls forwardsel() through .C();
 * every other function is exported under its own name and can be used on its own.
 *
 * Tables are 1-based: a tab of r rows and c columns is r + 1 row pointers, each to its
 * own block of c + 1 doubles. Cell [0][0] holds r and cell [1][0] holds c; every other
 * cell of row 0 and column 0 is zero and carries no meaning. Operations read the
 * dimensions they need from these header cells and never change them.
 *
 * An intvec of n ints is one block of n + 1 ints, n in cell 0, data in cells 1..n.
 *
 * Products add the terms of each cell in ascending order of the summation index,
 * starting from zero. Whoever creates a table or vector releases it.
 */
#ifndef VARSIFT_H
#define VARSIFT_H

/* The eighteen functions below are the library's only exports: it is built with hidden
   visibility, and they are marked visible (on Windows, src/varsift-win.def names them).
   A copy of the library linked into another shared object hides them too
   (VARSIFT_HIDDEN_INTERFACE), so that only the library exports them. */
#if defined(_WIN32) || !defined(__GNUC__)
#define VARSIFT_API
#elif defined(VARSIFT_HIDDEN_INTERFACE)
#define VARSIFT_API __attribute__((visibility("hidden")))
#else
#define VARSIFT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef double **tab;
typedef int *intvec;

/* Storage. On exhausted memory taballoc stores a null handle when the row pointers
   cannot be obtained, or stops with the rows obtained so far and no header written;
   vecintalloc stores a null handle. */
VARSIFT_API void taballoc(tab *handle, int r, int c);
VARSIFT_API void freetab(tab t);
VARSIFT_API void vecintalloc(intvec *handle, int n);
VARSIFT_API void freeintvec(intvec v);

/* Products and column selection. None allocates, none checks dimensions. */
VARSIFT_API void prodmatABC(tab a, tab b, tab c);   /* c = a b                                   */
VARSIFT_API void prodmatAtAB(tab a, tab b);         /* b = a'a, both triangles, exactly symmetric */
VARSIFT_API void prodmatAAtB(tab a, tab b);         /* b = a a', both triangles, exactly symmetric */
VARSIFT_API void constnewX(tab s, tab d, intvec v); /* column j of d = column v[j] of s           */

/* Whole-table standardisation and the fit statistics. */
VARSIFT_API void tabstandar(tab t);                 /* one mean, one population sd for all cells  */
VARSIFT_API double calcR2(tab a, tab b);            /* standardises both, squared mean cross-product */
VARSIFT_API double calcR2adj(double R2, int n, int k);
VARSIFT_API double calcF(double R2red, double R2full, int df1, int n, int k);

/* Randomness, drawn from R's generator (set.seed() reproduces it). */
VARSIFT_API double alea(void);                      /* uniform on [0, 1], both ends reachable */
VARSIFT_API void aleapermutmat(tab t);              /* Fisher-Yates shuffle of the data rows  */

/* Least-squares projection. A failed decomposition raises an R error. */
VARSIFT_API void dinvG(tab a, tab g);               /* Moore-Penrose inverse of a symmetric psd table */
VARSIFT_API void projX(tab x, tab p);               /* p = (x'x)^- x', k rows and n columns           */

/* Forward selection. */
VARSIFT_API double testFreducedmodel(tab fitRed, tab projRed, tab projFull, tab residRed, tab Xfull,
                                     double Fobs, int df1, int n, int k, int nperm);
VARSIFT_API void forwardsel(double *X, double *Y, int *nrow, int *nvar, int *nresp, double *pvalue,
                            int *order, double *Fvalue, int *nperm, double *R2cum, double *adjR2cum,
                            int *K, double *R2thresh, double *adjR2thresh, double *R2more,
                            int *dfextra, double *alpha);

#ifdef __cplusplus
}
#endif

#endif
