// The state at the end of the last whole period, kept in memory for a run
// that may be interrupted in the middle of the next one: the values of the
// field table copied as they are, with no text made of them.
#include <algorithm>

#include "state/state_fields.h"
#include "state/state_file.h"

namespace talvern {

namespace {

struct Taker {
  StateSnapshot::Values& v;
  int rows;  // node table rows: nodes 1..n and the face n+1
  int ln;

  void put(double x) { v.d.push_back(x); }
  void put(int x) { v.i.push_back(x); }
  void put(bool x) { v.i.push_back(x ? 1 : 0); }
  template <class T>
  void scalar(const char*, T& x, Check) { put(x); }
  template <class T>
  void list(const char*, const std::vector<T*>& xs) {
    for (T* p : xs) put(*p);
  }
  template <class T>
  void types(const char*, TypeArr<T>& a) {
    for (int k = 1; k <= ln; ++k) put(a(k));
  }
  // A node table in one copy: nodes 1..n and the face n+1 lie side by side.
  void nodes(const char*, NodeArr<double>& a, Check) {
    v.d.insert(v.d.end(), a.data1(), a.data1() + rows);
  }
  void nodes(const char*, NodeArr<int>& a, Check) {
    v.i.insert(v.i.end(), a.data1(), a.data1() + rows);
  }
};

struct Giver {
  const StateSnapshot::Values& v;
  int rows, ln;
  std::size_t di = 0, ii = 0;

  void get(double& x) { x = v.d[di++]; }
  void get(int& x) { x = v.i[ii++]; }
  void get(bool& x) { x = v.i[ii++] != 0; }
  template <class T>
  void scalar(const char*, T& x, Check) { get(x); }
  template <class T>
  void list(const char*, const std::vector<T*>& xs) {
    for (T* p : xs) get(*p);
  }
  template <class T>
  void types(const char*, TypeArr<T>& a) {
    for (int k = 1; k <= ln; ++k) get(a(k));
  }
  void nodes(const char*, NodeArr<double>& a, Check) {
    std::copy_n(v.d.begin() + static_cast<std::ptrdiff_t>(di), rows, a.data1());
    di += static_cast<std::size_t>(rows);
  }
  void nodes(const char*, NodeArr<int>& a, Check) {
    std::copy_n(v.i.begin() + static_cast<std::ptrdiff_t>(ii), rows, a.data1());
    ii += static_cast<std::size_t>(rows);
  }
};

}  // namespace

void StateSnapshot::take(const Model& cm) {
  // The field table hands out references; taking only reads through them.
  Model& m = const_cast<Model&>(cm);
  v_.d.clear();
  v_.i.clear();
  rows_ = m.col.n + 1;
  ln_ = m.lt.ln;
  Taker t{v_, rows_, ln_};
  state_fields(m, t);
  taken_ = true;
}

void StateSnapshot::restore(Model& m) const {
  if (!taken_) return;
  Giver g{v_, rows_, ln_};
  state_fields(m, g);
}

}  // namespace talvern
