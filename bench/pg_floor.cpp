// The floor of the database figures: plain blocking libpq in a process of its own, linking
// libpq alone, so that its time, CPU and peak memory carry nothing of Qt or of the application.
//
//   pg_floor CONNINFO            reads commands from its standard input, one a line, and
//                                answers each with one line:
//       exec SQL                 PQexec, the result kept until the next command (as a client
//                                keeps the rows it shows)
//       single SQL               the same rows in single-row mode, each row freed at once
//   pg_floor --once CONNINFO SQL connects and runs SQL once; its answer adds wholeMs and
//                                wholeCpuMs, the connect and the statement from the start of
//                                main
//
// An answer is "ms=… cpuMs=… rows=… peakKiB=… addedKiB=…": wall and CPU milliseconds of the
// statement, the process's peak resident size, and how much of it came after the connect.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

namespace {

double nowMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB.
long statusKiB(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return value;
}

void answer(double ms, double cpuMs, long rows, long connectedKiB, const char *more = "")
{
    const long peak = statusKiB("VmHWM");
    std::printf("ms=%.3f cpuMs=%.3f rows=%ld peakKiB=%ld addedKiB=%ld%s\n", ms, cpuMs, rows, peak, peak - connectedKiB,
                more);
    std::fflush(stdout);
}

PGconn *open(const char *conninfo)
{
    PGconn *conn = PQconnectdb(conninfo);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "pg_floor: connect failed: %s", PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

int once(const char *conninfo, const char *sql)
{
    const double start = nowMs(CLOCK_MONOTONIC), cpuStart = nowMs(CLOCK_PROCESS_CPUTIME_ID);
    PGconn *conn = open(conninfo);
    if (!conn)
        return 1;
    const long connected = statusKiB("VmRSS");
    const double sent = nowMs(CLOCK_MONOTONIC), cpuSent = nowMs(CLOCK_PROCESS_CPUTIME_ID);
    PGresult *result = PQexec(conn, sql);
    const double end = nowMs(CLOCK_MONOTONIC), cpuEnd = nowMs(CLOCK_PROCESS_CPUTIME_ID);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(conn));
    char whole[96];
    std::snprintf(whole, sizeof whole, " wholeMs=%.3f wholeCpuMs=%.3f", end - start, cpuEnd - cpuStart);
    answer(end - sent, cpuEnd - cpuSent, PQntuples(result), connected, whole);
    PQclear(result);
    PQfinish(conn);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
        return once(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pg_floor CONNINFO | pg_floor --once CONNINFO SQL\n");
        return 2;
    }
    PGconn *conn = open(argv[1]);
    if (!conn)
        return 1;
    const long connected = statusKiB("VmRSS");
    PGresult *kept = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        const bool single = line.rfind("single ", 0) == 0;
        if (!single && line.rfind("exec ", 0) != 0)
            break;
        const std::string sql = line.substr(single ? 7 : 5);
        PQclear(kept);
        kept = nullptr;
        const double start = nowMs(CLOCK_MONOTONIC), cpuStart = nowMs(CLOCK_PROCESS_CPUTIME_ID);
        long rows = 0;
        bool ok = true;
        if (single) {
            ok = PQsendQuery(conn, sql.c_str()) && PQsetSingleRowMode(conn);
            while (PGresult *next = PQgetResult(conn)) {
                const ExecStatusType status = PQresultStatus(next);
                rows += status == PGRES_SINGLE_TUPLE;
                ok = ok && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK);
                PQclear(next);
            }
        } else {
            kept = PQexec(conn, sql.c_str());
            ok = PQresultStatus(kept) == PGRES_TUPLES_OK;
            rows = PQntuples(kept);
        }
        const double ms = nowMs(CLOCK_MONOTONIC) - start, cpuMs = nowMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        if (!ok)
            std::fprintf(stderr, "pg_floor: %s", PQerrorMessage(conn));
        answer(ok ? ms : -1, cpuMs, rows, connected);
    }
    PQclear(kept);
    PQfinish(conn);
    return 0;
}
