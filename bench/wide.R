# Wide responses beside the version before the cheap narrowing, run by bench/run.sh
# (make bench):
#   Rscript --vanilla bench/wide.R AFTER_LIB BEFORE_LIB ROOF_1 ROOF_2 ROOF_ALL [quick]
# Both libraries hold a package named varsift, so each call runs in an R process of its
# own, the two versions alternating, and each figure is the least of the rounds. The
# cases: P (globaltest(), n = 2000, m = 50, p = 4000, nperm = 199), W (forwardsel()
# with its defaults, n = 100, m = 30, p = 2000, nperm = 99) and the cliff (globaltest(),
# m = 50, nperm = 199, at n = 1000 and 2000 with p = n - 1 and p = n), on one thread, the
# default count, and two threads on two cores (taskset -c 0,1). Every output is compared
# with the version before: the selections and p-values must be the same, and the
# largest relative difference of R squared and F is printed. The arithmetic minimum of
# a case is its multiply-adds over the roofs measured by bench/roofs.cpp (ROOF_* in G
# fused multiply-adds a second on 1 thread, 2 threads on two cores and all threads). Then the memory peak (the process's
# resident high-water mark above what it held before the call) of P and of the
# reduction alone, before and after.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
args <- setdiff(args, "quick")
after_lib <- args[1]
before_lib <- args[2]
roofs <- c(one = as.double(args[3]), two = as.double(args[4]), all = as.double(args[5])) * 1e9
rounds <- if (quick) 2L else 5L
suppressPackageStartupMessages(library(varsift, lib.loc = after_lib))  # its rule of narrowing

cases <- list(
  P = list(fun = "globaltest", n = 2000, m = 50, p = 4000, nperm = 199),
  W = list(fun = "forwardsel", n = 100, m = 30, p = 2000, nperm = 99),
  cliff_1000_999 = list(fun = "globaltest", n = 1000, m = 50, p = 999, nperm = 199),
  cliff_1000_1000 = list(fun = "globaltest", n = 1000, m = 50, p = 1000, nperm = 199),
  cliff_2000_1999 = list(fun = "globaltest", n = 2000, m = 50, p = 1999, nperm = 199),
  cliff_2000_2000 = list(fun = "globaltest", n = 2000, m = 50, p = 2000, nperm = 199)
)
settings <- list(one = list(threads = 1L, cpus = NULL), default = list(threads = NA, cpus = NULL),
                 two = list(threads = 2L, cpus = "0,1"))

# One child process: loads `lib`, makes the case, and times the call (calls under a fifth
# of a second repeated for about that long, the mean taken); writes time and result.
child <- function(lib, case, threads, out, what = "time", cpus = NULL) {
  code <- sprintf('
    suppressPackageStartupMessages(library(varsift, lib.loc = "%s"))
    source("bench/cases.R")
    d <- make_case(%d, %d, %d)
    threads <- %s
    call <- function() {
      set.seed(9)
      if ("%s" == "globaltest") globaltest(d$Y, d$X, nperm = %d, threads = threads)
      else forwardsel(d$Y, d$X, nperm = %d, verbose = FALSE, threads = threads)
    }
    rss <- function(field) {
      line <- grep(field, readLines("/proc/self/status"), value = TRUE)
      as.double(sub("[^0-9]*([0-9]+).*", "\\\\1", line)) * 1024
    }
    if ("%s" == "memory") {
      gc()
      before <- rss("VmRSS")
      value <- call()
      call_peak <- rss("VmHWM") - before
      saveRDS(list(call = call_peak), "%s")
    } else if ("%s" == "reduction") {
      Yc <- d$Y - rep(colMeans(d$Y), each = nrow(d$Y))
      gc()
      before <- rss("VmRSS")
      L <- .Call(varsift:::C_row_space, Yc, nrow(Yc), ncol(Yc), if (is.null(threads)) varsift:::thread_count(NULL) else threads)
      saveRDS(list(reduction = rss("VmHWM") - before), "%s")
    } else {
      value <- call()
      start <- proc.time()[["elapsed"]]
      calls <- 0
      repeat {
        value <- call()
        calls <- calls + 1
        if (proc.time()[["elapsed"]] - start > 0.2) break
      }
      saveRDS(list(seconds = (proc.time()[["elapsed"]] - start) / calls, value = value), "%s")
    }',
    lib, case$n, case$m, case$p, if (is.na(threads)) "NULL" else sprintf("%dL", threads), case$fun, case$nperm,
    case$nperm, what, out, what, out, out)
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  command <- if (is.null(cpus)) "Rscript" else "taskset"
  arguments <- c(if (!is.null(cpus)) c("-c", cpus, "Rscript"), "--vanilla", script)
  status <- system2(command, arguments)
  if (status != 0) stop("a benchmark process failed")
  readRDS(out)
}

# Largest relative difference of the doubles both results hold.
relative <- function(a, b) max(abs(a - b) / pmax(abs(a), abs(b), .Machine$double.xmin), 0)

# The multiply-adds a case must do: for a response that narrows, YY' (n^2 p / 2), its
# Cholesky decomposition (n^3 / 6) and the work on n - 1 columns; else the work on p.
# The work: the global fit (n m w) and its permutations (nperm n m w), and for a
# selection each step s its scan (n m w) and its test (nperm n s w), over the steps taken.
minimum_work <- function(case, steps, narrowed) {
  n <- case$n
  w <- if (narrowed) min(case$p, n - 1) else case$p
  per_column <- n * (case$m + case$nperm * min(case$m, n - 1) + sum(case$m + case$nperm * seq_len(steps)))
  (if (narrowed) n^2 * case$p / 2 + n^3 / 6 else 0) + w * per_column
}

cat(sprintf("== wide responses beside the version before (least of %d rounds, alternating processes)\n", rounds))
cat(sprintf("roofs (bench/roofs.cpp): %.0f, %.0f and %.0f G multiply-adds a second on 1, 2 and all threads\n",
            roofs[["one"]] / 1e9, roofs[["two"]] / 1e9, roofs[["all"]] / 1e9))
cat(sprintf("%-16s %-8s %9s %9s %7s %9s %7s  %s\n", "case", "threads", "before", "after", "ratio", "minimum",
            "x min", "outputs"))
for (name in names(cases)) {
  case <- cases[[name]]
  for (setting in names(settings)) {
    best <- c(before = Inf, after = Inf)
    values <- list()
    for (round in seq_len(rounds)) {
      for (side in c("before", "after")) {
        run <- child(if (side == "before") before_lib else after_lib, case, settings[[setting]]$threads,
                     tempfile(fileext = ".rds"), cpus = settings[[setting]]$cpus)
        best[[side]] <- min(best[[side]], run$seconds)
        values[[side]] <- run$value
      }
    }
    a <- values$after
    b <- values$before
    if (case$fun == "globaltest") {
      same <- identical(a$pvalue, b$pvalue)
      differences <- c(R2 = relative(a$R2, b$R2), F = relative(a$F, b$F))
      steps <- 0L
    } else {
      same <- identical(a$variable, b$variable) && identical(a$pvalue, b$pvalue) &&
        identical(attr(a, "globaltest")$pvalue, attr(b, "globaltest")$pvalue)
      differences <- c(R2 = relative(c(a$R2cum, attr(a, "globaltest")$R2), c(b$R2cum, attr(b, "globaltest")$R2)),
                       F = relative(c(a$F, attr(a, "globaltest")$F), c(b$F, attr(b, "globaltest")$F)))
      steps <- nrow(a)
    }
    narrowed <- case$p >= case$n &&
      varsift:::narrowing_pays(case$n, case$p, case$m, case$nperm, if (case$fun == "forwardsel") min(case$m, case$n - 1) else 0L)
    roof <- switch(setting, one = roofs[["one"]], two = roofs[["two"]], roofs[["all"]])
    least <- minimum_work(case, steps, narrowed) / roof
    cat(sprintf("%-16s %-8s %9.4f %9.4f %6.2fx %9.4f %6.2fx  %s, largest relative difference R2 %.1e, F %.1e\n",
                name, setting, best[["before"]], best[["after"]], best[["before"]] / best[["after"]], least,
                best[["after"]] / least, if (same) "same selections and p-values" else "DIFFERENT selections or p-values",
                differences[["R2"]], differences[["F"]]))
  }
}

cat("\n== memory peak above what the process held before the call (resident high-water mark), default threads\n")
for (side in c("before", "after")) {
  lib <- if (side == "before") before_lib else after_lib
  call <- child(lib, cases$P, NA, tempfile(fileext = ".rds"), what = "memory")$call
  reduction <- child(lib, cases$P, NA, tempfile(fileext = ".rds"), what = "reduction")$reduction
  cat(sprintf("%-6s P, globaltest(): %6.1f MB; the reduction alone (C_row_space of the centred 2000 x 4000 response): %6.1f MB\n",
              side, call / 2^20, reduction / 2^20))
}
