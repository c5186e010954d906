// The least a tree walk can cost: N threads share a stack of folders and
// list each with openat/getdents (readdir) and fstatat, nothing else.
//   walkfloor [-j N] [-d1] [-r | -s] DIR
// Prints the total bytes of the regular files; -d1 prints the total of each
// entry directly inside DIR instead; -r also reads every file's content
// (to warm the page cache before content benchmarks); -s reads and hashes
// it with SHA-256 (the floor of a duplicate finder, which must hash at
// least every file that shares its size with another).
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

typedef struct {
  char* path;
  int slot;  // which entry of DIR it lies under (-d1), else 0
} Job;

static Job* stack;
static size_t depth, cap;
static int busy, read_content, hash_content;
static int64_t* totals;
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;

static void push(char* path, int slot) {
  pthread_mutex_lock(&mu);
  if (depth == cap) {
    cap = cap ? 2 * cap : 1024;
    stack = realloc(stack, cap * sizeof *stack);
  }
  stack[depth++] = (Job){path, slot};
  pthread_cond_signal(&cv);
  pthread_mutex_unlock(&mu);
}

static void slurp(int dir, const char* name) {
  static __thread char buf[1 << 16];
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  EVP_MD_CTX* ctx = hash_content ? EVP_MD_CTX_new() : NULL;
  if (ctx) EVP_DigestInit_ex(ctx, EVP_sha256(), NULL);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (ctx) EVP_DigestUpdate(ctx, buf, (size_t)n);
  }
  if (ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
  }
  close(fd);
}

static void walk(Job job) {
  int fd = open(job.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  int64_t sum = 0;
  struct dirent* e;
  while ((e = readdir(d))) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      char* child = malloc(strlen(job.path) + strlen(e->d_name) + 2);
      sprintf(child, "%s/%s", job.path, e->d_name);
      push(child, job.slot);
    } else if (S_ISREG(st.st_mode)) {
      sum += st.st_size;
      if (read_content) slurp(fd, e->d_name);
    }
  }
  closedir(d);
  pthread_mutex_lock(&mu);
  totals[job.slot] += sum;
  pthread_mutex_unlock(&mu);
}

static void* worker(void* arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&mu);
    while (depth == 0 && busy > 0) pthread_cond_wait(&cv, &mu);
    if (depth == 0) {
      pthread_cond_broadcast(&cv);
      pthread_mutex_unlock(&mu);
      return NULL;
    }
    Job job = stack[--depth];
    busy++;
    pthread_mutex_unlock(&mu);
    walk(job);
    free(job.path);
    pthread_mutex_lock(&mu);
    busy--;
    if (busy == 0 && depth == 0) pthread_cond_broadcast(&cv);
    pthread_mutex_unlock(&mu);
  }
}

int main(int argc, char** argv) {
  int jobs = 1, by_entry = 0;
  const char* root = NULL;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-j") && i + 1 < argc) jobs = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-d1")) by_entry = 1;
    else if (!strcmp(argv[i], "-r")) read_content = 1;
    else if (!strcmp(argv[i], "-s")) read_content = hash_content = 1;
    else root = argv[i];
  }
  if (!root || jobs < 1) {
    fprintf(stderr, "usage: walkfloor [-j N] [-d1] [-r | -s] DIR\n");
    return 2;
  }
  char** names = NULL;
  int slots = 1;
  if (by_entry) {
    DIR* d = opendir(root);
    if (!d) return 1;
    struct dirent* e;
    while ((e = readdir(d))) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      names = realloc(names, (slots + 1) * sizeof *names);
      names[slots++] = strdup(e->d_name);
    }
    closedir(d);
  }
  totals = calloc(slots, sizeof *totals);
  if (by_entry) {
    for (int s = 1; s < slots; s++) {
      char* p = malloc(strlen(root) + strlen(names[s]) + 2);
      sprintf(p, "%s/%s", root, names[s]);
      struct stat st;
      if (lstat(p, &st) == 0 && S_ISDIR(st.st_mode)) {
        push(p, s);
      } else {
        if (lstat(p, &st) == 0 && S_ISREG(st.st_mode)) totals[s] = st.st_size;
        free(p);
      }
    }
  } else {
    push(strdup(root), 0);
  }
  pthread_t* t = calloc(jobs, sizeof *t);
  for (int i = 0; i < jobs; i++) pthread_create(&t[i], NULL, worker, NULL);
  for (int i = 0; i < jobs; i++) pthread_join(t[i], NULL);
  if (by_entry) {
    for (int s = 1; s < slots; s++) printf("%lld\t%s\n", (long long)totals[s], names[s]);
  } else {
    printf("%lld\t%s\n", (long long)totals[0], root);
  }
  return 0;
}
